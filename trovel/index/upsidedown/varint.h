// Unsigned LEB128 varints as every row value and stored-row key uses them: 7 bits per byte,
// lowest group first, the high bit set on every byte but the last, at most 10 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trovel::index::upsidedown {

inline constexpr size_t kMaxVarintBytes = 10;

// Writes v at buf (which has room for kMaxVarintBytes) and returns the bytes written.
inline size_t PutUvarint(char* buf, uint64_t v) {
  size_t i = 0;
  while (v >= 0x80) {
    buf[i++] = static_cast<char>(static_cast<uint8_t>(v) | 0x80);
    v >>= 7;
  }
  buf[i++] = static_cast<char>(v);
  return i;
}

// Bytes the varint of v takes.
inline size_t UvarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Reads a varint from the start of `in` into *v and returns the bytes read: 0 when `in` ends
// before the varint does (including an empty `in`), or minus the bytes examined on overflow (a
// tenth byte greater than 1, or more than 10 bytes). *v is 0 on failure.
inline int Uvarint(std::string_view in, uint64_t* v) {
  uint64_t x = 0;
  unsigned shift = 0;
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(in[i]);
    if (i == kMaxVarintBytes) {
      *v = 0;
      return -static_cast<int>(i + 1);
    }
    if (b < 0x80) {
      if (i == kMaxVarintBytes - 1 && b > 1) {
        *v = 0;
        return -static_cast<int>(i + 1);
      }
      *v = x | static_cast<uint64_t>(b) << shift;
      return static_cast<int>(i + 1);
    }
    x |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
  }
  *v = 0;
  return 0;
}

}  // namespace trovel::index::upsidedown
