// English stop words: the "stop_en" token map and the "stop_en" token filter over it.
#pragma once

#include <memory>
#include <string_view>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::lang::en {

inline constexpr const char* kStopName = "stop_en";

// The stop-word list as text: one word at the start of a line, comments after "|". Loaded with
// TokenMap::LoadBytes it yields 174 lower-case words.
extern const std::string_view EnglishStopWords;

// The token map "stop_en": EnglishStopWords loaded. Ignores its configuration.
Result<std::shared_ptr<const TokenMap>> TokenMapConstructor(const ConfigMap& config,
                                                            registry::Cache& cache);

// The token filter "stop_en": a stop filter over token map "stop_en" fetched from `cache`.
// Ignores its configuration.
Result<std::shared_ptr<const TokenFilter>> StopTokenFilterConstructor(const ConfigMap& config,
                                                                      registry::Cache& cache);

// Registers "stop_en" in the token map table and in the token filter table. Start-up only.
void Register();

}  // namespace trovel::analysis::lang::en
