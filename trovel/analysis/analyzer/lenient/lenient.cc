/*
 * Assembles the two lenient analyzers from components looked up by name in the registry cache, and
 * derives a stop-word map from one of them. Both analyzer constructors share one helper, whose
 * flag decides whether the folding and stemming filters are added. The map constructor takes the
 * folded analyzer from the cache and runs each stop word through it, so the map holds the forms
 * that analyzer emits.
 */
#include "trovel/analysis/analyzer/lenient/lenient.h"

#include <span>
#include <string>

#include "trovel/analysis/lang/en/stop_words_en.h"
#include "trovel/analysis/lang/fr/stop_words_fr.h"
#include "trovel/analysis/token/elision/elision.h"
#include "trovel/analysis/token/fold/fold.h"
#include "trovel/analysis/token/lightstem/lightstem.h"
#include "trovel/analysis/token/lowercase/lowercase.h"
#include "trovel/analysis/tokenizer/unicode/unicode.h"
#include "trovel/registry/cache.h"

namespace trovel::analysis::analyzer::lenient {

namespace {

Result<std::shared_ptr<const Analyzer>> build(registry::Cache& cache, bool folded) {
  TROVEL_ASSIGN_OR_RETURN(std::shared_ptr<const Tokenizer> tokenizer,
                          cache.TokenizerNamed(tokenizer::unicode::kName));
  std::vector<std::shared_ptr<const TokenFilter>> filters;
  // Filters run in list order, and the folded pair is only ever appended, so both analyzers begin
  // with the same steps.
  std::vector<const char*> names = {token::lowercase::kName, token::elision::kName};
  if (folded) {
    names.push_back(token::fold::kName);
    names.push_back(token::lightstem::kName);
  }
  for (const char* name : names) {
    TROVEL_ASSIGN_OR_RETURN(std::shared_ptr<const TokenFilter> f, cache.TokenFilterNamed(name));
    filters.push_back(std::move(f));
  }
  return std::shared_ptr<const Analyzer>(std::make_shared<Analyzer>(
      std::vector<std::shared_ptr<const CharFilter>>{}, std::move(tokenizer), std::move(filters)));
}

}  // namespace

Result<std::shared_ptr<const Analyzer>> ExactAnalyzerConstructor(const ConfigMap& /*config*/,
                                                                 registry::Cache& cache) {
  return build(cache, false);
}

Result<std::shared_ptr<const Analyzer>> FoldedAnalyzerConstructor(const ConfigMap& /*config*/,
                                                                  registry::Cache& cache) {
  return build(cache, true);
}

Result<std::shared_ptr<const TokenMap>> FoldedStopConstructor(const ConfigMap& /*config*/,
                                                              registry::Cache& cache) {
  TROVEL_ASSIGN_OR_RETURN(std::shared_ptr<const Analyzer> folded, cache.AnalyzerNamed(kFoldedName));
  auto out = std::make_shared<TokenMap>();
  for (const char* name : {lang::en::kStopName, lang::fr::kStopName}) {
    TROVEL_ASSIGN_OR_RETURN(std::shared_ptr<const TokenMap> stop, cache.TokenMapNamed(name));
    for (const std::string& word : stop->Tokens()) {
      // Analysis may rewrite its input and the set's words are const, so each word is copied. The
      // copy outlives the stream, whose tokens alias it. AddToken stores its own string, and words
      // reduced to the same form are kept once.
      std::string text = word;
      for (const Token* t : folded->Analyze(std::span<char>(text))) out->AddToken(t->TermView());
    }
  }
  return std::shared_ptr<const TokenMap>(std::move(out));
}

void Register() {
  registry::RegisterAnalyzer(kExactName, ExactAnalyzerConstructor);
  registry::RegisterAnalyzer(kFoldedName, FoldedAnalyzerConstructor);
  registry::RegisterTokenMap(kFoldedStopName, FoldedStopConstructor);
}

}  // namespace trovel::analysis::analyzer::lenient
