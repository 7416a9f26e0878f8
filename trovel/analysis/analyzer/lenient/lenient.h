// The two analyzers of lenient search, which find a quote from what a person types on a phone:
//   "lenient_exact":  the unicode tokenizer, then "to_lower", then "elision";
//   "lenient_folded": the same, then "fold_latin", then "light_stem_fr_en".
// Neither drops stop words: the quotes keep every word, and a lenient query decides which of
// its words count. A quote indexed with both keeps the forms apart, so a query word met as
// typed can rank above one met only once folded or stemmed; both run the same tokenizer and
// filters up to "elision", so the tokens of one text line up position by position.
#pragma once

#include <memory>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::analyzer::lenient {

inline constexpr const char* kExactName = "lenient_exact";
inline constexpr const char* kFoldedName = "lenient_folded";
// The token map of the stop words of "stop_en" and "stop_fr" as "lenient_folded" leaves them
// ("there" as "ther", "été" as "ete"): the forms under which a folded field holds them.
inline constexpr const char* kFoldedStopName = "lenient_folded_stop";

// Fetch their components from `cache` in pipeline order; the first failure is returned as it
// is. Ignore their configuration.
Result<std::shared_ptr<const Analyzer>> ExactAnalyzerConstructor(const ConfigMap& config,
                                                                 registry::Cache& cache);
Result<std::shared_ptr<const Analyzer>> FoldedAnalyzerConstructor(const ConfigMap& config,
                                                                  registry::Cache& cache);

// Fetches "lenient_folded", "stop_en" and "stop_fr" from `cache` and analyses every stop word;
// the first failure is returned as it is. Ignores its configuration.
Result<std::shared_ptr<const TokenMap>> FoldedStopConstructor(const ConfigMap& config,
                                                              registry::Cache& cache);

// Registers "lenient_exact" and "lenient_folded" in the analyzer table and
// "lenient_folded_stop" in the token map table. Start-up only.
void Register();

}  // namespace trovel::analysis::analyzer::lenient
