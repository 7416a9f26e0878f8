// Internal to the document package: the token stream of a prefix-coded number field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "trovel/analysis/analysis.h"
#include "trovel/document/field.h"

namespace trovel::document::detail {

// The coded value at shift 0 as the first token, then, when it decodes, the same number coded at
// shifts 4, 8, ..., 60; all at position 1 with `type`.
FieldAnalysis AnalyzeShifted(std::string_view value, analysis::TokenType type,
                             std::span<const uint64_t> arrayPositions, bool termVectors);

}  // namespace trovel::document::detail
