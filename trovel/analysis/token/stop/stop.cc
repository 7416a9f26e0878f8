/*
 * Drops stop words by compacting the stream's token pointers in place, and builds that filter from
 * a configuration whose map name is looked up in the cache.
 */
#include "trovel/analysis/token/stop/stop.h"

#include <fmt/format.h>

#include "trovel/registry/cache.h"

namespace trovel::analysis::token::stop {

TokenStream StopTokensFilter::Filter(TokenStream input) const {
  std::span<Token*> refs = input.Refs();
  size_t kept = 0;
  // kept never passes the read position, so each write lands on a slot already read: when the
  // second and fourth of five tokens stay, they move to slots 0 and 1 and Truncate(2) cuts the
  // rest.
  for (Token* t : refs) {
    if (!stopTokens_->Contains(t->TermView()))
      refs[kept++] = t;
  }
  input.Truncate(kept);
  return input;
}

Result<std::shared_ptr<const TokenFilter>> StopTokensFilterConstructor(const ConfigMap& config,
                                                                       registry::Cache& cache) {
  auto it = config.is_object() ? config.find("stop_token_map") : config.end();
  if (!config.is_object() || it == config.end() || !it->is_string())
    return Status::Error("must specify stop_token_map");
  auto tokens = cache.TokenMapNamed(it->get_ref<const std::string&>());
  if (!tokens) {
    return Status::WithCause(
        fmt::format("error building stop words filter: {}", tokens.status().message()),
        tokens.status());
  }
  return std::shared_ptr<const TokenFilter>(
      std::make_shared<StopTokensFilter>(std::move(tokens).value()));
}

void Register() { registry::RegisterTokenFilter(kName, StopTokensFilterConstructor); }

}  // namespace trovel::analysis::token::stop
