/*
 * Provides the English stop words in two registry tables: a token map loaded from EnglishStopWords
 * and a token filter that drops the words of that map. The filter's constructor asks the cache for
 * the map, so both registrations are needed before the filter can be built.
 */
#include <fmt/format.h>

#include "trovel/analysis/lang/en/stop_words_en.h"
#include "trovel/analysis/token/stop/stop.h"
#include "trovel/registry/cache.h"

namespace trovel::analysis::lang::en {

Result<std::shared_ptr<const TokenMap>> TokenMapConstructor(const ConfigMap& /*config*/,
                                                            registry::Cache& /*cache*/) {
  auto rv = std::make_shared<TokenMap>();
  TROVEL_RETURN_IF_ERROR(rv->LoadBytes(EnglishStopWords));
  return std::shared_ptr<const TokenMap>(std::move(rv));
}

Result<std::shared_ptr<const TokenFilter>> StopTokenFilterConstructor(const ConfigMap& /*config*/,
                                                                      registry::Cache& cache) {
  // The same name serves both: kStopName here selects the token map, not the filter being built.
  TROVEL_ASSIGN_OR_RETURN(std::shared_ptr<const TokenMap> tokens, cache.TokenMapNamed(kStopName));
  return std::shared_ptr<const TokenFilter>(
      std::make_shared<token::stop::StopTokensFilter>(std::move(tokens)));
}

void Register() {
  registry::RegisterTokenMap(kStopName, TokenMapConstructor);
  registry::RegisterTokenFilter(kStopName, StopTokenFilterConstructor);
}

}  // namespace trovel::analysis::lang::en
