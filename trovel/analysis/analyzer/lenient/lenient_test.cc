/*
 * Runs sentences through the two analyzers named by kFoldedName and kExactName and compares the
 * terms that come out. The helper terms() registers the components on its first call, takes the
 * analyzer from a cache shared by the whole test binary, and copies the term text out. Positions
 * are not looked at.
 */
#include "trovel/analysis/analyzer/lenient/lenient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "trovel/analysis/token/elision/elision.h"
#include "trovel/analysis/token/fold/fold.h"
#include "trovel/analysis/token/lightstem/lightstem.h"
#include "trovel/analysis/token/lowercase/lowercase.h"
#include "trovel/analysis/tokenizer/unicode/unicode.h"
#include "trovel/registry/cache.h"

namespace trovel::analysis::analyzer::lenient {
namespace {

void registerAnalysis() {
  static std::once_flag once;
  std::call_once(once, [] {
    tokenizer::unicode::Register();
    token::lowercase::Register();
    token::elision::Register();
    token::fold::Register();
    token::lightstem::Register();
    Register();
  });
}

// `text` is taken by value because Analyze works on a mutable span; the terms are copied into
// strings before that buffer goes away. An unknown analyzer name records a test failure and yields
// an empty list.
std::vector<std::string> terms(const char* analyzer, std::string text) {
  registerAnalysis();
  static const std::unique_ptr<registry::Cache> cache = registry::NewCache();
  auto a = cache->AnalyzerNamed(analyzer);
  EXPECT_TRUE(a) << a.status().message();
  std::vector<std::string> out;
  if (!a)
    return out;
  TokenStream ts = (*a)->Analyze(std::span<char>(text));
  for (const Token* t : ts) out.emplace_back(t->TermView());
  return out;
}

// The imperfect ways a phone user types a sentence all reach the folded terms of the quote,
// while the exact terms keep accents and plurals apart.
TEST(LenientAnalyzers, TypedFormsMeetTheQuoteOnceFolded) {
  struct Case {
    std::string quote, typed;
  };
  const Case kCases[] = {
      {"L'élève distrait", "eleve distraits"},
      {"Vous n’auriez pas vu mes pigeons ?", "VOUS auriez pas vu mon pigeon"},
      {"De l'infini aux chevaux", "infini au cheval"},
      {"Le cœur a ses raisons", "coeur a sa raison"},
      {"Two stories of the dog's house", "two story of the dogs houses"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.quote);
    std::vector<std::string> quote = terms(kFoldedName, c.quote);
    for (const std::string& t : terms(kFoldedName, c.typed)) {
      // "ses"/"sa", "mes"/"mon", "aux"/"au" are other words: only content words must meet.
      if (t.size() > 3) {
        // The length is in bytes, so "mon" is skipped while "elev", the folded form of "eleve", is
        // just long enough to be checked.
        EXPECT_NE(std::find(quote.begin(), quote.end(), t), quote.end()) << t;
      }
    }
  }
  // Both apostrophes, the typographic one in "L’" and the ASCII one in "d'", must end the elided
  // article here.
  EXPECT_EQ(terms(kExactName, "L’Élèves, d'accord ?"),
            (std::vector<std::string>{"élèves", "accord"}));
  EXPECT_EQ(terms(kFoldedName, "L’Élèves, d'accord ?"),
            (std::vector<std::string>{"elev", "accord"}));
  EXPECT_EQ(terms(kFoldedName, "?! ... "), std::vector<std::string>{});
}

}  // namespace
}  // namespace trovel::analysis::analyzer::lenient
