/*
 * Assembles an analyzer from parts the registry cache hands out by name, so the tokenizer and both
 * filters must be registered before this analyzer is first requested. A failed lookup ends the
 * construction with its own error, before an Analyzer object is made.
 */
#include "trovel/analysis/analyzer/standard/standard.h"

#include "trovel/analysis/lang/en/stop_words_en.h"
#include "trovel/analysis/token/lowercase/lowercase.h"
#include "trovel/analysis/tokenizer/unicode/unicode.h"
#include "trovel/registry/cache.h"

namespace trovel::analysis::analyzer::standard {

Result<std::shared_ptr<const Analyzer>> AnalyzerConstructor(const ConfigMap& /*config*/,
                                                            registry::Cache& cache) {
  TROVEL_ASSIGN_OR_RETURN(std::shared_ptr<const Tokenizer> tokenizer,
                          cache.TokenizerNamed(tokenizer::unicode::kName));
  TROVEL_ASSIGN_OR_RETURN(std::shared_ptr<const TokenFilter> toLower,
                          cache.TokenFilterNamed(token::lowercase::kName));
  TROVEL_ASSIGN_OR_RETURN(std::shared_ptr<const TokenFilter> stopEn,
                          cache.TokenFilterNamed(lang::en::kStopName));
  // Filters run in list order: the stop list is written in lower case, so "The" must become "the"
  // before it is looked up.
  return std::shared_ptr<const Analyzer>(std::make_shared<Analyzer>(
      std::vector<std::shared_ptr<const CharFilter>>{}, std::move(tokenizer),
      std::vector<std::shared_ptr<const TokenFilter>>{std::move(toLower), std::move(stopEn)}));
}

void Register() { registry::RegisterAnalyzer(kName, AnalyzerConstructor); }

}  // namespace trovel::analysis::analyzer::standard
