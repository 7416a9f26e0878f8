// UTF-8 decoding, encoding and repair: the one place that says which byte sequences are
// well-formed and what an ill-formed one becomes. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trovel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementUTF8 = "\xEF\xBF\xBD";

// How far an ill-formed sequence reaches, that is how many bytes one U+FFFD stands for.
enum class Repair {
  // The longest prefix of a well-formed sequence (at least one byte): "\xE2\x82" then 'x' is one
  // U+FFFD then 'x'. The rule browsers and the Unicode standard recommend; used for all text
  // from outside (the quotes website, the Bot API, the quote file).
  kMaximalSubpart,
  // Always one byte: "\xE2\x82" is two U+FFFD. The lower-case filter's rule, kept as it is so
  // that analysed terms, and so the index, do not change.
  kOneByte,
};

struct Decoded {
  char32_t CodePoint;  // kReplacement when the sequence is ill-formed
  size_t Width;        // bytes read, 1 to 4
  bool Valid;
};

namespace detail {
inline bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }
}  // namespace detail

// Decodes the code point at the start of `s`. Well-formed means the table of the Unicode
// standard: no overlong forms, no surrogates, nothing past U+10FFFF. An ill-formed sequence
// decodes as U+FFFD whose width `mode` decides.
// REQUIRES: !s.empty()
inline Decoded Decode(std::string_view s, Repair mode = Repair::kMaximalSubpart) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  const uint8_t b0 = p[0];
  if (b0 < 0x80)
    return {b0, 1, true};
  size_t len = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0)
      lo = 0xA0;  // below: overlong
    else if (b0 == 0xED)
      hi = 0x9F;  // above: surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0)
      lo = 0x90;  // below: overlong
    else if (b0 == 0xF4)
      hi = 0x8F;  // above: past U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  size_t good = 1;  // bytes of a well-formed prefix
  while (good < len && good < n) {
    const uint8_t b = p[good];
    if (good == 1 ? (b < lo || b > hi) : !detail::isContinuation(b))
      break;
    ++good;
  }
  if (good < len)
    return {kReplacement, mode == Repair::kOneByte ? 1 : good, false};
  char32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return {cp, len, true};
}

// Bytes the UTF-8 form of `r` takes (1 to 4). REQUIRES: r <= U+10FFFF.
inline size_t EncodedLength(char32_t r) {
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
inline size_t Encode(char32_t r, char* out) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF))
    r = kReplacement;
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

// Appends `text` to `out` with each ill-formed sequence replaced by U+FFFD, as `mode` reaches.
inline void AppendRepaired(std::string& out, std::string_view text,
                           Repair mode = Repair::kMaximalSubpart) {
  size_t i = 0;
  while (i < text.size()) {
    size_t ascii = i;
    while (ascii < text.size() && static_cast<uint8_t>(text[ascii]) < 0x80) ++ascii;
    out.append(text.substr(i, ascii - i));
    i = ascii;
    if (i == text.size())
      break;
    const Decoded d = Decode(text.substr(i), mode);
    if (d.Valid)
      out.append(text.substr(i, d.Width));
    else
      out.append(kReplacementUTF8);
    i += d.Width;
  }
}

// `text` with each ill-formed sequence replaced by U+FFFD, as `mode` reaches.
inline std::string Repaired(std::string_view text, Repair mode = Repair::kMaximalSubpart) {
  std::string out;
  out.reserve(text.size());
  AppendRepaired(out, text, mode);
  return out;
}

}  // namespace trovel::utf8
