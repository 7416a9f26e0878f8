// UTF-8 encoding of one code point, shared by the analysis components that write terms.
#pragma once

#include <cstddef>

namespace trovel::analysis {

// Bytes the UTF-8 form of `r` takes (1 to 4). REQUIRES: r <= U+10FFFF.
inline size_t EncodedRuneLength(char32_t r) {
  if (r < 0x80)
    return 1;
  if (r < 0x800)
    return 2;
  if (r < 0x10000)
    return 3;
  return 4;
}

// Writes the UTF-8 form of `r` at `out` (room for 4 bytes) and returns its length. A value that
// is not a scalar value (a surrogate, or beyond U+10FFFF) is written as U+FFFD.
inline size_t EncodeRune(char32_t r, char* out) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF))
    r = 0xFFFD;
  if (r < 0x80) {
    out[0] = static_cast<char>(r);
    return 1;
  }
  if (r < 0x800) {
    out[0] = static_cast<char>(0xC0 | (r >> 6));
    out[1] = static_cast<char>(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (r >> 12));
    out[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (r & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (r >> 18));
  out[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (r & 0x3F));
  return 4;
}

}  // namespace trovel::analysis
