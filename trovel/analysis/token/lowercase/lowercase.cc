#include "trovel/analysis/token/lowercase/lowercase.h"

#include <unicode/uchar.h>

#include <cstring>
#include <string_view>

#include "trovel/base/utf8.h"

namespace trovel::analysis::token::lowercase {

namespace {

constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// The code point at s[0..n); an ill-formed sequence decodes as U+FFFD of width 1, the one-byte
// rule the index's terms were built with. REQUIRES: n > 0
utf8::Decoded decode(const char* s, size_t n) {
  return utf8::Decode(std::string_view(s, n), utf8::Repair::kOneByte);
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
    utf8::Decoded d = decode(s + i, n - i);
    char32_t l = lower(d.CodePoint);
    if (l == d.CodePoint) {
      if (j != i)
        std::memmove(s + j, s + i, d.Width);
      i += d.Width;
      j += d.Width;
      continue;
    }
    if (l == kSmallSigma && i + 2 == n)
      l = kFinalSigma;
    size_t lw = utf8::EncodedLength(l);
    if (lw > d.Width) {
      // The rest moves to a fresh buffer, every code point lower-cased there (an ill-formed byte
      // becomes U+FFFD, 3 bytes). No code point lowers to more than 3 bytes per byte read.
      std::span<char> fresh = owner.AllocateTerm(j + 3 * (n - i));
      std::memcpy(fresh.data(), s, j);
      size_t k = j;
      while (i < n) {
        utf8::Decoded r = decode(s + i, n - i);
        k += utf8::Encode(lower(r.CodePoint), fresh.data() + k);
        i += r.Width;
      }
      return fresh.first(k);
    }
    utf8::Encode(l, s + j);
    i += d.Width;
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
