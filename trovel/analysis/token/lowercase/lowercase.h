// The "to_lower" token filter: each term replaced by its lower-case form.
#pragma once

#include <memory>
#include <span>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::token::lowercase {

inline constexpr const char* kName = "to_lower";

// Lower-cases every term by the simple (one code point to one code point) mapping, in the term's
// own bytes unless a character's lower-case form is longer than the character, in which case the
// term moves to a buffer owned by the stream. A capital sigma ending a term becomes the final
// sigma. Ill-formed UTF-8 bytes are kept as they are while working in place.
//
// Stateless; one instance serves every thread.
class LowerCaseFilter final : public TokenFilter {
 public:
  TokenStream Filter(TokenStream input) const override;
};

// The lower-case form of `term`: a prefix of `term` itself (rewritten in place) or, when the
// text grows, a buffer allocated from `owner`.
std::span<char> ToLower(std::span<char> term, TokenStream& owner);

// Ignores its configuration; never fails.
Result<std::shared_ptr<const TokenFilter>> LowerCaseFilterConstructor(const ConfigMap& config,
                                                                      registry::Cache& cache);

// Registers "to_lower" in the token filter table. Start-up only.
void Register();

}  // namespace trovel::analysis::token::lowercase
