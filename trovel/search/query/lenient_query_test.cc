#include "trovel/search/query/lenient_query.h"

#include <gtest/gtest.h>

#include "trovel/builtins/builtins.h"
#include "trovel/search/testing_index_reader.h"

namespace trovel::search::query {
namespace {

using testing::FakeIndexReader;

class LenientQueryTest : public ::testing::Test {
 protected:
  LenientQueryTest() : r_(20) {
    builtins::RegisterBuiltins();
    mapping_ = mapping::NewIndexMapping();
    r_.Add("x", "fromage", {{"a"}});
    r_.Add("x", "le", {{"a"}, {"b"}});
    r_.Add("f", "fromag", {{"a"}, {"c"}});
    r_.Add("f", "rap", {{"a"}});
    r_.Add("f", "rapid", {{"c"}});
    r_.Add("f", "rapace", {{"d"}});
    r_.Add("f", "le", {{"a"}, {"b"}});
    r_.Add("f", "les", {{"b"}});
    r_.Add("f", "lecture", {{"d"}});
    r_.Add("f", "salon", {{"e"}});
    r_.Add("f", "salop", {{"f"}});
    r_.Add("f", "cha", {{"g"}});
    r_.Add("f", "chalt", {{"h"}});
    r_.Add("f", "paraplii", {{"i"}});
    r_.Add("f", "parapl", {{"j"}});
    r_.Add("f", "pxrxpxui", {{"k"}});
    r_.Add("f", "the", {{"l"}, {"m"}});
    r_.Add("f", "ther", {{"l"}, {"m"}});
    r_.Add("f", "theori", {{"m"}});
    r_.Add("f", "et", {{"n"}, {"o"}});
    r_.Add("f", "ete", {{"n"}, {"o"}});
    r_.Add("f", "etoil", {{"o"}});
  }

  std::string treeOf(std::string text, LenientOptions options = {}) {
    LenientQuery q(std::move(text));
    q.ExactField = "x";
    q.FoldedField = "f";
    q.Options = options;
    auto s = q.Searcher(r_, *mapping_, {});
    if (!s)
      return "error: " + s.status().message();
    std::string tree = (*s)->Describe();
    EXPECT_TRUE((*s)->Close());
    EXPECT_EQ(r_.OpenReaders(), 0);
    return tree;
  }

  FakeIndexReader r_;
  std::unique_ptr<mapping::IndexMappingImpl> mapping_;
};

TEST_F(LenientQueryTest, EachWordMatchesItsFormsCompletionsAndNearSpellings) {
  struct Case {
    std::string text, tree;
  };
  const Case kCases[] = {
      // The last word is completed (most frequent first, then in byte order) only when the text
      // ends inside it.
      {"Fromage rap",
       "lenient(words=2)[term(x:fromage^1), term(f:fromag^0.7), term(f:rap^0.7), "
       "term(f:rapace^0.5), term(f:rapid^0.5)]"},
      {"fromage rap ", "lenient(words=2)[term(x:fromage^1), term(f:fromag^0.7), term(f:rap^0.7)]"},
      {"fromage rap?", "lenient(words=2)[term(x:fromage^1), term(f:fromag^0.7), term(f:rap^0.7)]"},
      // Stop words count only when nothing else is left; typed last, one is still completed,
      // though not into other stop words.
      {"le FROMAGE ", "lenient(words=1)[term(x:fromage^1), term(f:fromag^0.7)]"},
      {"le", "lenient(words=1)[term(f:le^0.7), term(f:lecture^0.5)]"},
      {"fromage le",
       "lenient(words=2)[term(x:fromage^1), term(f:fromag^0.7), term(f:lecture^0.5)]"},
      // Nor into stop words in their folded forms ("ther" is "there" stemmed, "ete" is "été").
      {"the", "lenient(words=1)[term(f:the^0.7), term(f:theori^0.5)]"},
      {"et", "lenient(words=1)[term(f:et^0.7), term(f:etoil^0.5)]"},
      // A word typed twice is one word.
      {"fromage fromage ", "lenient(words=1)[term(x:fromage^1), term(f:fromag^0.7)]"},
      // Near spellings: one edit for 5 letters (salop is two away), a 4-letter word reaches
      // only longer terms (not "cha"), 8 letters reach two edits (not three), nearest first.
      {"salin ", "lenient(words=1)[term(f:salon^0.3)]"},
      {"chal ", "lenient(words=1)[term(f:chalt^0.3)]"},
      {"parapluie ", "lenient(words=1)[term(f:paraplii^0.3), term(f:parapl^0.3)]"},
      {"cha ", "lenient(words=1)[term(f:cha^0.7)]"},
      // Nothing to search.
      {"", "match_none"},
      {"?! ... \xe2\x80\x99", "match_none"},
      {"zzz ", "match_none"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(treeOf(c.text), c.tree);
  }
}

TEST_F(LenientQueryTest, ExpansionsStayWithinTheirBounds) {
  LenientOptions one;
  one.Prefix.MaxTerms = 1;
  EXPECT_EQ(treeOf("fromage rap", one),
            "lenient(words=2)[term(x:fromage^1), term(f:fromag^0.7), term(f:rap^0.7), "
            "term(f:rapace^0.5)]");
  LenientOptions total;
  total.MaxExpansions = 2;
  EXPECT_EQ(treeOf("parapluie rap", total),
            "lenient(words=2)[term(f:rap^0.7), term(f:rapace^0.5), term(f:rapid^0.5)]");
  LenientOptions firstWord;
  firstWord.MaxWords = 1;
  EXPECT_EQ(treeOf("le fromage rap", firstWord),
            "lenient(words=1)[term(x:fromage^1), term(f:fromag^0.7)]");
  LenientOptions noTypo;
  noTypo.MaxTypoWords = 0;
  EXPECT_EQ(treeOf("salin ", noTypo), "match_none");
  // A word the dictionary has is taken as meant, unless asked otherwise.
  EXPECT_EQ(treeOf("salon "), "lenient(words=1)[term(f:salon^0.7)]");
  LenientOptions known;
  known.TypoKnownWords = true;
  EXPECT_EQ(treeOf("salon ", known), "lenient(words=1)[term(f:salon^0.7), term(f:salop^0.3)]");
}

TEST_F(LenientQueryTest, MissingComponentsAreErrors) {
  LenientQuery q("fromage");
  q.FoldedAnalyzer = "nope";
  EXPECT_EQ(q.Searcher(r_, *mapping_, {}).status().message(),
            "no analyzer named 'nope' registered");
  q.FoldedAnalyzer = "lenient_folded";
  q.StopWords = {"stop_en", "stop_xx"};
  EXPECT_EQ(q.Searcher(r_, *mapping_, {}).status().message(),
            "no token map named 'stop_xx' registered");
  q.StopWords = {"stop_en"};
  q.FoldedStopWords = "folded_xx";
  EXPECT_EQ(q.Searcher(r_, *mapping_, {}).status().message(),
            "no token map named 'folded_xx' registered");
}

TEST_F(LenientQueryTest, RoundTripsThroughJSON) {
  LenientQuery q("Fromage rap");
  q.ExactField = "x";
  q.FoldedField = "f";
  auto j = q.ToJSON();
  ASSERT_TRUE(j);
  auto back = ParseQuery(nlohmann::json::parse(j->dump()));
  ASSERT_TRUE(back) << back.status().message();
  EXPECT_EQ((*back)->Describe(), q.Describe());
  EXPECT_EQ(q.Describe(), "lenient(exact:x, folded:f, \"Fromage rap\")");
}

}  // namespace
}  // namespace trovel::search::query
