#include "trovel/analysis/analyzer/lenient/lenient.h"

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

void Register() {
  registry::RegisterAnalyzer(kExactName, ExactAnalyzerConstructor);
  registry::RegisterAnalyzer(kFoldedName, FoldedAnalyzerConstructor);
}

}  // namespace trovel::analysis::analyzer::lenient
