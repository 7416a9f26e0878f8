// The "standard" analyzer: the unicode tokenizer, then "to_lower", then "stop_en".
#pragma once

#include <memory>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::analyzer::standard {

inline constexpr const char* kName = "standard";

// Fetches tokenizer "unicode", token filter "to_lower" and token filter "stop_en" from `cache`,
// in that order; the first failure is returned as it is. Ignores its configuration.
Result<std::shared_ptr<const Analyzer>> AnalyzerConstructor(const ConfigMap& config,
                                                            registry::Cache& cache);

// Registers "standard" in the analyzer table. Start-up only.
void Register();

}  // namespace trovel::analysis::analyzer::standard
