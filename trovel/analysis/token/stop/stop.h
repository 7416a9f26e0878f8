// The "stop_tokens" token filter: drops the tokens whose term is in a token map.
#pragma once

#include <memory>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::token::stop {

inline constexpr const char* kName = "stop_tokens";

// Keeps, in order, the tokens whose term is not a stop word, compacted to the front of the same
// stream. Kept tokens are untouched, so removed words leave gaps in the positions.
// Read-only after construction; shared by every thread.
class StopTokensFilter final : public TokenFilter {
 public:
  explicit StopTokensFilter(std::shared_ptr<const TokenMap> stopTokens)
      : stopTokens_(std::move(stopTokens)) {}

  TokenStream Filter(TokenStream input) const override;

 private:
  std::shared_ptr<const TokenMap> stopTokens_;
};

// Configuration: "stop_token_map", the name of a token map fetched from `cache`.
// Errors: "must specify stop_token_map"; "error building stop words filter: <error>".
Result<std::shared_ptr<const TokenFilter>> StopTokensFilterConstructor(const ConfigMap& config,
                                                                       registry::Cache& cache);

// Registers "stop_tokens" in the token filter table. Start-up only.
void Register();

}  // namespace trovel::analysis::token::stop
