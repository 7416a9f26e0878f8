// The "fold_latin" token filter: Latin letters without their diacritics (é→e, ç→c), the letters
// that do not decompose spelt out (œ→oe, æ→ae, ß→ss, ø→o, ł→l, đ→d, ð→d, þ→th, ı→i) and Latin
// ligatures opened (ﬁ→fi).
#pragma once

#include <memory>
#include <span>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::token::fold {

inline constexpr const char* kName = "fold_latin";

// Folds each term so that a word typed without its accents meets the accented one. Only Latin
// script is folded: a Cyrillic й or a Greek ά keeps its mark, which there makes another letter.
// A combining mark is dropped after a Latin letter and kept elsewhere. Meant to follow
// "to_lower" (upper-case letters fold to upper-case ones). ASCII terms are left as they are;
// the others are rewritten in place, or in a buffer of the stream when the folded form is
// longer. Ill-formed UTF-8 bytes are kept.
//
// Stateless: the decomposition tables are the platform's shared read-only instance, so one
// filter serves every thread.
class FoldFilter final : public TokenFilter {
 public:
  TokenStream Filter(TokenStream input) const override;
};

// The folded form of `term`: a prefix of `term` itself (rewritten in place) or, when the text
// grows, a buffer allocated from `owner`. `scratch` is reused storage.
std::span<char> FoldLatin(std::span<char> term, TokenStream& owner, std::string& scratch);

// Ignores its configuration. Fails only when the platform's decomposition data is missing.
Result<std::shared_ptr<const TokenFilter>> FoldFilterConstructor(const ConfigMap& config,
                                                                 registry::Cache& cache);

// Registers "fold_latin" in the token filter table. Start-up only.
void Register();

}  // namespace trovel::analysis::token::fold
