#include "trovel/analysis/token/lowercase/lowercase.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

#include "trovel/analysis/utf8.h"

namespace trovel::analysis::token::lowercase {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

struct Decoded {
  char32_t cp;
  size_t width;
};

bool isCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one code point at s[0..n); an ill-formed sequence (bad lead, bad or missing
// continuation, overlong form, surrogate, beyond U+10FFFF) decodes as U+FFFD of width 1.
// REQUIRES: n > 0
Decoded decode(const char* s, size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  uint8_t b0 = p[0];
  if (b0 < 0x80)
    return {b0, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (n >= 2 && isCont(p[1]))
      return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F)), 2};
    return {kReplacement, 1};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (n < 3)
      return {kReplacement, 1};
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0)
      lo = 0xA0;
    else if (b0 == 0xED)
      hi = 0x9F;
    if (p[1] < lo || p[1] > hi || !isCont(p[2]))
      return {kReplacement, 1};
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (n < 4)
      return {kReplacement, 1};
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 == 0xF0)
      lo = 0x90;
    else if (b0 == 0xF4)
      hi = 0x8F;
    if (p[1] < lo || p[1] > hi || !isCont(p[2]) || !isCont(p[3]))
      return {kReplacement, 1};
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                  ((p[2] & 0x3F) << 6) | (p[3] & 0x3F)),
            4};
  }
  return {kReplacement, 1};
}

char32_t lower(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

}  // namespace

std::span<char> ToLower(std::span<char> term, TokenStream& owner) {
  char* s = term.data();
  const size_t n = term.size();
  size_t i = 0;
  size_t j = 0;
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {  // ASCII: lower-cased in place, never grows
      s[j++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    Decoded d = decode(s + i, n - i);
    char32_t l = lower(d.cp);
    if (l == d.cp) {
      if (j != i)
        std::memmove(s + j, s + i, d.width);
      i += d.width;
      j += d.width;
      continue;
    }
    if (l == kSmallSigma && i + 2 == n)
      l = kFinalSigma;
    size_t lw = EncodedRuneLength(l);
    if (lw > d.width) {
      // The rest moves to a fresh buffer, every code point lower-cased there (an ill-formed byte
      // becomes U+FFFD, 3 bytes). No code point lowers to more than 3 bytes per byte read.
      std::span<char> fresh = owner.AllocateTerm(j + 3 * (n - i));
      std::memcpy(fresh.data(), s, j);
      size_t k = j;
      while (i < n) {
        Decoded r = decode(s + i, n - i);
        k += EncodeRune(lower(r.cp), fresh.data() + k);
        i += r.width;
      }
      return fresh.first(k);
    }
    EncodeRune(l, s + j);
    i += d.width;
    j += lw;
  }
  return term.first(j);
}

TokenStream LowerCaseFilter::Filter(TokenStream input) const {
  for (Token* t : input) t->Term = ToLower(t->Term, input);
  return input;
}

Result<std::shared_ptr<const TokenFilter>> LowerCaseFilterConstructor(const ConfigMap& /*config*/,
                                                                      registry::Cache& /*cache*/) {
  static const std::shared_ptr<const TokenFilter> kShared = std::make_shared<LowerCaseFilter>();
  return kShared;
}

void Register() { registry::RegisterTokenFilter(kName, LowerCaseFilterConstructor); }

}  // namespace trovel::analysis::token::lowercase
