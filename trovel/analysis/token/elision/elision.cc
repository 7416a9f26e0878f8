/*
 * Rewrites each term in two passes over its own bytes: apostrophes are unified first, so the
 * second pass can match the elided words with a plain ' alone. The result is a view into the same
 * buffer, so the term's storage must outlive it.
 */
#include "trovel/analysis/token/elision/elision.h"

#include <array>
#include <cstring>
#include <string_view>

namespace trovel::analysis::token::elision {

namespace {

// The French words that lose their vowel before one, each with its apostrophe.
constexpr std::array<std::string_view, 12> kElided = {
    "l'", "d'", "j'", "m'", "n'", "s'", "t'", "c'", "qu'", "jusqu'", "lorsqu'", "puisqu'"};

// Rewrites ’ ‘ (3 bytes each) and ʼ (2 bytes) as ' and returns the new length.
size_t unifyApostrophes(char* s, size_t n) {
  // Each turn writes one byte and reads at least one, so j never passes i and no unread byte is
  // overwritten.
  size_t j = 0;
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The bound check comes before the look-ahead; a sequence cut off by the end of the term is
    // copied byte by byte.
    if (b == 0xE2 && i + 2 < n && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0x98 ||
         static_cast<unsigned char>(s[i + 2]) == 0x99)) {
      s[j++] = '\'';
      i += 3;
    } else if (b == 0xCA && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0xBC) {
      s[j++] = '\'';
      i += 2;
    } else {
      s[j++] = s[i++];
    }
  }
  return j;
}

}  // namespace

std::span<char> UnifyAndDropElision(std::span<char> term) {
  const size_t n = unifyApostrophes(term.data(), term.size());
  const std::string_view unified(term.data(), n);
  for (std::string_view e : kElided) {
    // "l’infini" is 10 bytes, 8 once unified; "l'" matches and the view becomes 6 bytes from
    // offset 2. The strict size test keeps a bare "l'".
    if (unified.size() > e.size() && unified.starts_with(e))
      return term.subspan(e.size(), n - e.size());
  }
  return term.first(n);
}

TokenStream ElisionFilter::Filter(TokenStream input) const {
  for (Token* t : input) t->Term = UnifyAndDropElision(t->Term);
  return input;
}

Result<std::shared_ptr<const TokenFilter>> ElisionFilterConstructor(const ConfigMap& /*config*/,
                                                                    registry::Cache& /*cache*/) {
  static const std::shared_ptr<const TokenFilter> kShared = std::make_shared<ElisionFilter>();
  return kShared;
}

void Register() { registry::RegisterTokenFilter(kName, ElisionFilterConstructor); }

}  // namespace trovel::analysis::token::elision
