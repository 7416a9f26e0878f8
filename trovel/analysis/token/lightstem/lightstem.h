// The "light_stem_fr_en" token filter: the endings that make French and English plurals (and
// French feminines) cut off, so "pigeon" meets "pigeons", "cheval" "chevaux", "story" "stories",
// "petit" "petite".
#pragma once

#include <memory>
#include <span>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::token::lightstem {

inline constexpr const char* kName = "light_stem_fr_en";

// One stemmer for both languages, since a quote's language is not known: it removes only
// inflection endings and never derivation ones, so it cannot join two words of different
// meaning the way a full stemmer may ("université" and "univers"). On the folded, lower-case
// term, in order:
//   1. an English possessive "'s" or a final "'" goes;
//   2. "eaux" loses its "x", another "aux" becomes "al", "eux" and "oux" lose their "x", else a
//      final "s" not after another "s" goes;
//   3. up to two final "e" go;
//   4. a final "y" after a consonant becomes "i" (so "story" meets "stori(e)s").
// Each step applies only while at least 3 letters would remain, and only to words of 4 letters
// or more, so short words ("les", "bus", "the") are left whole. Not being a language's rules,
// it is wrong now and then ("heureux" and "heureuse" stay apart); it is applied alike to
// documents and queries, so it only ever fails to join words, never to find one again.
//
// Stateless; one instance serves every thread. Works in the term's own bytes.
class LightStemFilter final : public TokenFilter {
 public:
  TokenStream Filter(TokenStream input) const override;
};

// The stem of `term`, a prefix of it (rewritten in place for "aux" → "al" and "y" → "i").
std::span<char> LightStem(std::span<char> term);

// Ignores its configuration; never fails.
Result<std::shared_ptr<const TokenFilter>> LightStemFilterConstructor(const ConfigMap& config,
                                                                      registry::Cache& cache);

// Registers "light_stem_fr_en" in the token filter table. Start-up only.
void Register();

}  // namespace trovel::analysis::token::lightstem
