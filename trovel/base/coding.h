// Byte coding of integers, shared by every format the engine writes: unsigned LEB128 varints
// (7 bits per byte, lowest group first, the high bit set on every byte but the last, at most 10
// bytes) and little-endian fixed-width integers.
//
// Two kinds of readers: Uvarint and ReadUvarint check the end of the input and the overflow rule
// (a tenth byte greater than 1, or more than 10 bytes) and are for bytes from outside or from
// rows; ReadUvarint32Unchecked is for arenas the engine wrote itself, whose varints are known
// to be whole and to fit 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace trovel {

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

// Appends the varint of v to out.
inline void AppendUvarint(std::string& out, uint64_t v) {
  char buf[kMaxVarintBytes];
  out.append(buf, PutUvarint(buf, v));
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

// Uvarint's reading of the varint at p (before end), advancing p past it; false (p unmoved)
// where Uvarint fails. Short varints take a tight loop; nine bytes or more go to Uvarint, which
// owns the overflow rule.
inline bool ReadUvarint(const char*& p, const char* end, uint64_t& v) {
  uint64_t x = 0;
  const char* q = p;
  for (unsigned shift = 0; shift < 56 && q < end; shift += 7) {
    const uint64_t b = static_cast<uint8_t>(*q++);
    x |= (b & 0x7f) << shift;
    if (b < 0x80) {
      v = x;
      p = q;
      return true;
    }
  }
  const int n = Uvarint(std::string_view(p, static_cast<size_t>(end - p)), &v);
  if (n <= 0)
    return false;
  p += n;
  return true;
}

// Reads a varint of at most 32 bits at p, advancing p past it, without any check.
// REQUIRES: p points at a whole varint the engine wrote of a value below 2^32.
inline uint32_t ReadUvarint32Unchecked(const unsigned char*& p) {
  uint32_t v = *p++;
  if (v < 0x80) [[likely]]
    return v;
  v &= 0x7f;
  for (int shift = 7;; shift += 7) {
    const uint32_t b = *p++;
    v |= (b & 0x7f) << shift;
    if (b < 0x80)
      return v;
  }
}

// ReadUvarint32Unchecked for values of up to 64 bits.
// REQUIRES: p points at a whole varint the engine wrote.
inline uint64_t ReadUvarint64Unchecked(const unsigned char*& p) {
  uint64_t v = *p++;
  if (v < 0x80) [[likely]]
    return v;
  v &= 0x7f;
  for (int shift = 7;; shift += 7) {
    const uint64_t b = *p++;
    v |= (b & 0x7f) << shift;
    if (b < 0x80)
      return v;
  }
}

// Little-endian fixed-width integers at p (which has room for them).
inline void PutFixed16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v);
  p[1] = static_cast<char>(v >> 8);
}
inline uint16_t DecodeFixed16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint16_t>(static_cast<uint8_t>(p[0])) |
                               static_cast<uint16_t>(static_cast<uint8_t>(p[1])) << 8);
}
inline void PutFixed32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline uint32_t DecodeFixed32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}
inline void PutFixed64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline uint64_t DecodeFixed64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

}  // namespace trovel
