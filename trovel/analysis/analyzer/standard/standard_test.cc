/*
 * Checks the terms and positions the "standard" analyzer gives, and that a cache builds it once.
 * The fixture registers the components, then takes the analyzer from its own new cache for each
 * test, while the registration itself happens once per process.
 */
#include "trovel/analysis/analyzer/standard/standard.h"

#include <gtest/gtest.h>

#include <mutex>

#include "trovel/analysis/lang/en/stop_words_en.h"
#include "trovel/analysis/token/lowercase/lowercase.h"
#include "trovel/analysis/token/stop/stop.h"
#include "trovel/analysis/tokenizer/unicode/unicode.h"
#include "trovel/registry/cache.h"

namespace trovel::analysis::analyzer::standard {
namespace {

void registerAnalysis() {
  static std::once_flag once;
  std::call_once(once, [] {
    tokenizer::unicode::Register();
    token::lowercase::Register();
    token::stop::Register();
    lang::en::Register();
    Register();
  });
}

struct Term {
  std::string text;
  int64_t position;
  bool operator==(const Term&) const = default;
};
// Lets a failed comparison print a term as quick@2.
std::ostream& operator<<(std::ostream& os, const Term& t) {
  return os << t.text << "@" << t.position;
}

class StandardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerAnalysis();
    auto a = cache_->AnalyzerNamed("standard");
    // A fatal failure here keeps the test body from running with a null analyzer_.
    ASSERT_TRUE(a) << a.status();
    analyzer_ = *a;
  }
  std::vector<Term> analyze(std::string text) {
    TokenStream s = analyzer_->Analyze(std::span<char>(text));
    std::vector<Term> out;
    for (const Token* t : s) out.push_back({std::string(t->TermView()), t->Position});
    return out;
  }
  std::unique_ptr<registry::Cache> cache_ = registry::NewCache();
  std::shared_ptr<const Analyzer> analyzer_;
};

TEST_F(StandardTest, Analyses) {
  struct Case {
    std::string text;
    std::vector<Term> want;
  };
  const Case kCases[] = {
      {"The Quick fox", {{"quick", 2}, {"fox", 3}}},
      {"to be or not to be", {}},
      {"Don't tell US", {{"tell", 2}, {"us", 3}}},
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xc4\xb0stanbul 42",
       {{"\xce\xbf\xce\xb4\xce\xbf\xcf\x82", 1}, {"istanbul", 2}, {"42", 3}}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(analyze(c.text), c.want);
  }
}

TEST_F(StandardTest, SameAnalyzerObjectEachTime) {
  auto again = cache_->AnalyzerNamed("standard");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), analyzer_.get());
  EXPECT_EQ(analyzer_->TokenFilters.size(), 2u);
  EXPECT_TRUE(analyzer_->CharFilters.empty());
}

}  // namespace
}  // namespace trovel::analysis::analyzer::standard
