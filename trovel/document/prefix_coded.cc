/*
 * Turns signed 64-bit numbers into byte strings that sort like the numbers, and back. Decoding
 * reads the shift byte first, because it fixes how many bytes must follow. Doubles take part
 * through an order-keeping mapping to int64_t and its inverse.
 */
#include "trovel/document/prefix_coded.h"

#include <bit>

namespace trovel::document {

namespace {
constexpr uint64_t kSignBit = uint64_t{1} << 63;
}  // namespace

void AppendPrefixCodedInt64(int64_t value, uint32_t shift, std::string& out) {
  // Rounds 64 - shift bits up to whole 7-bit groups: 10 at shift 0, 9 at shift 4, 1 at shift 63.
  uint32_t n = (63 - shift) / 7 + 1;
  uint64_t bits = (static_cast<uint64_t>(value) ^ kSignBit) >> shift;
  size_t start = out.size();
  out.resize(start + n + 1);
  out[start] = static_cast<char>(kShiftStartInt64 + shift);
  // Filled from the last byte back, since the lowest group comes off first.
  for (uint32_t i = n; i > 0; --i) {
    out[start + i] = static_cast<char>(bits & 0x7f);
    bits >>= 7;
  }
}

Result<std::string> NewPrefixCodedInt64(int64_t value, uint32_t shift) {
  if (shift > 63)
    return Status::Errorf("cannot shift {}, must be between 0 and 63", shift);
  std::string rv;
  AppendPrefixCodedInt64(value, shift, rv);
  return rv;
}

Result<uint32_t> PrefixCodedShift(std::string_view coded) {
  if (coded.empty())
    return Status::Error("empty prefix coded value");
  int shift = static_cast<unsigned char>(coded[0]) - kShiftStartInt64;
  if (shift < 0 || shift > 63)
    return Status::Errorf("invalid prefix coded shift byte {:#04x}",
                          static_cast<unsigned char>(coded[0]));
  return static_cast<uint32_t>(shift);
}

Result<int64_t> PrefixCodedInt64(std::string_view coded) {
  TROVEL_ASSIGN_OR_RETURN(uint32_t shift, PrefixCodedShift(coded));
  size_t n = (63 - shift) / 7 + 1;
  // Must come before the loop, which indexes coded up to n.
  if (coded.size() != n + 1)
    return Status::Errorf("prefix coded value at shift {} has {} bytes, want {}", shift,
                          coded.size(), n + 1);
  uint64_t bits = 0;
  for (size_t i = 1; i <= n; ++i) {
    auto b = static_cast<unsigned char>(coded[i]);
    if (b & 0x80)
      return Status::Error("prefix coded value has a byte with the high bit set");
    bits = (bits << 7) | b;
  }
  return static_cast<int64_t>((bits << shift) ^ kSignBit);
}

int64_t Float64ToInt64(double f) {
  auto i = static_cast<int64_t>(std::bit_cast<uint64_t>(f));
  // Negative doubles grow in bit pattern as they fall in value, so their low 63 bits are flipped:
  // -0.0 becomes -1, just below +0.0 at 0.
  if (i < 0)
    i ^= 0x7fffffffffffffff;
  return i;
}

double Int64ToFloat64(int64_t i) {
  // The sign bit stays, so the same flip undoes itself.
  if (i < 0)
    i ^= 0x7fffffffffffffff;
  return std::bit_cast<double>(static_cast<uint64_t>(i));
}

}  // namespace trovel::document
