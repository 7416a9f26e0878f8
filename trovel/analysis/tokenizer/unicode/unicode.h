// The "unicode" tokenizer: word tokens at the word boundaries of Unicode Standard Annex #29.
#pragma once

#include <memory>
#include <span>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::tokenizer::unicode {

inline constexpr const char* kName = "unicode";

// Splits UTF-8 text into word segments and keeps the letter, number, kana and ideographic ones
// as tokens aliasing the input (no copy). Segments that are not words (white space,
// punctuation, symbols) give no token and no position. Ill-formed UTF-8 is segmented by the
// platform's rules (each bad byte counts as U+FFFD); offsets always stay inside the input.
//
// Stateless; one instance serves every thread. Each thread keeps one word break iterator of its
// own, reset for every text. Inputs longer than 2^31 - 1 bytes are cut at that length.
class UnicodeTokenizer final : public Tokenizer {
 public:
  TokenStream Tokenize(std::span<char> input) const override;
};

// Ignores its configuration; never fails.
Result<std::shared_ptr<const Tokenizer>> UnicodeTokenizerConstructor(const ConfigMap& config,
                                                                     registry::Cache& cache);

// Registers "unicode" in the tokenizer table. Start-up only.
void Register();

}  // namespace trovel::analysis::tokenizer::unicode
