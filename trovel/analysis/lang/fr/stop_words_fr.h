// French stop words: the "stop_fr" token map.
#pragma once

#include <memory>
#include <string_view>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::lang::fr {

inline constexpr const char* kStopName = "stop_fr";

// The stop-word list as text: one or more words per line, comments after "|". Words with
// accents are listed with and without them ("où ou", "été ete"), since people type both; words
// that elide ("le", "que") are listed whole, their elided forms being dropped by "elision".
extern const std::string_view FrenchStopWords;

// The token map "stop_fr": FrenchStopWords loaded. Ignores its configuration.
Result<std::shared_ptr<const TokenMap>> TokenMapConstructor(const ConfigMap& config,
                                                            registry::Cache& cache);

// Registers "stop_fr" in the token map table. Start-up only.
void Register();

}  // namespace trovel::analysis::lang::fr
