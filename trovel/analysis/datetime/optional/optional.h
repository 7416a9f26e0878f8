// "dateTimeOptional": the mapping's default date-time parser. It decides whether a string that no
// mapping declares is indexed as a date-time or as text, so it only accepts strict forms.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/cache.h"

namespace trovel::analysis::datetime::optional {

inline constexpr std::string_view kName = "dateTimeOptional";

// The layouts, in the notation of trovel/analysis/datetime/flexible, tried in this order:
// date and time with an optional fraction and a zone; the same without fraction (a fraction
// directly after the seconds is still read); date "T" time; date " " time; date alone. Forms
// without zone are UTC; a date alone is midnight UTC.
std::span<const std::string_view> Layouts();

// Constructor of "dateTimeOptional": the configuration is ignored; never fails.
Result<std::shared_ptr<const analysis::DateTimeParser>> DateTimeParserConstructor(
    const ConfigMap& config, registry::Cache& cache);

// Registers "dateTimeOptional". Start-up only (see trovel/builtins).
void Register();

}  // namespace trovel::analysis::datetime::optional
