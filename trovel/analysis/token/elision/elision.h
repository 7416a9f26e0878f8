// The "elision" token filter: every apostrophe form made one, and a leading French elided word
// (l' d' j' m' n' s' t' c' qu' jusqu' lorsqu' puisqu') dropped.
#pragma once

#include <memory>
#include <span>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::token::elision {

inline constexpr const char* kName = "elision";

// Phones and word processors type ’ (U+2019), ‘ (U+2018) or ʼ (U+02BC) where a keyboard gives
// ', so each becomes ' in the term; then "l'infini" becomes "infini", so the word meets its
// unelided form ("infini", "de l'infini" and "d'infini" all give one term). A term that is only
// the elided word ("l'") is kept. Expects lower-case terms (after "to_lower"); works in the
// term's own bytes, since both steps only shorten it.
//
// Stateless; one instance serves every thread.
class ElisionFilter final : public TokenFilter {
 public:
  TokenStream Filter(TokenStream input) const override;
};

// The term with its apostrophes unified and its elided word dropped: a prefix-or-suffix view of
// `term`, whose bytes are rewritten in place.
std::span<char> UnifyAndDropElision(std::span<char> term);

// Ignores its configuration; never fails.
Result<std::shared_ptr<const TokenFilter>> ElisionFilterConstructor(const ConfigMap& config,
                                                                    registry::Cache& cache);

// Registers "elision" in the token filter table. Start-up only.
void Register();

}  // namespace trovel::analysis::token::elision
