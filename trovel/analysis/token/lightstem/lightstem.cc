#include "trovel/analysis/token/lightstem/lightstem.h"

#include <string_view>

namespace trovel::analysis::token::lightstem {

namespace {

constexpr size_t kMinWord = 4;
constexpr size_t kMinStem = 3;

// Letters (code points) of s: every byte that does not continue a UTF-8 sequence.
size_t letters(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool isVowel(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

// Whether cutting `cut` bytes (all ASCII) off s leaves a stem long enough.
bool mayCut(std::string_view s, size_t cut) {
  return s.size() >= cut && letters(s) - cut >= kMinStem;
}

}  // namespace

std::span<char> LightStem(std::span<char> term) {
  char* const p = term.data();
  std::string_view s(p, term.size());
  if (letters(s) < kMinWord)
    return term;

  // 1. English possessives.
  if (s.ends_with("'s") && mayCut(s, 2))
    s.remove_suffix(2);
  else if (s.ends_with('\'') && mayCut(s, 1))
    s.remove_suffix(1);

  // 2. Plural endings.
  if (s.ends_with("eaux") && mayCut(s, 1)) {
    s.remove_suffix(1);
  } else if (s.ends_with("aux") && mayCut(s, 1)) {
    p[s.size() - 2] = 'l';
    s.remove_suffix(1);
  } else if ((s.ends_with("eux") || s.ends_with("oux")) && mayCut(s, 1)) {
    s.remove_suffix(1);
  } else if (s.ends_with('s') && !s.ends_with("ss") && mayCut(s, 1)) {
    s.remove_suffix(1);
  }

  // 3. Feminine and silent endings.
  for (int k = 0; k < 2 && s.ends_with('e') && mayCut(s, 1); ++k) s.remove_suffix(1);

  // 4. English "y" after a consonant.
  if (s.size() >= 2 && s.back() == 'y' && !isVowel(s[s.size() - 2]) && letters(s) >= kMinWord)
    p[s.size() - 1] = 'i';

  return term.first(s.size());
}

TokenStream LightStemFilter::Filter(TokenStream input) const {
  for (Token* t : input) {
    if (!t->KeyWord)
      t->Term = LightStem(t->Term);
  }
  return input;
}

Result<std::shared_ptr<const TokenFilter>> LightStemFilterConstructor(const ConfigMap& /*config*/,
                                                                      registry::Cache& /*cache*/) {
  static const std::shared_ptr<const TokenFilter> kShared = std::make_shared<LightStemFilter>();
  return kShared;
}

void Register() { registry::RegisterTokenFilter(kName, LightStemFilterConstructor); }

}  // namespace trovel::analysis::token::lightstem
