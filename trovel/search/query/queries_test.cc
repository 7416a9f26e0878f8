/*
 * Checks how queries become searchers, scores, JSON and text, using a small fake index. The
 * fixture's tests compare the description of the built searcher tree, or drain the searcher and
 * compare scores with values from the scoring helpers; some also require the reader's count of
 * open readers to be back at 0. The JSON and description tests need no index: each form is
 * written, parsed and written again. Many error cases compare the whole message, so rewording one
 * in the sources means changing it here.
 */
#include "trovel/search/query/queries.h"

#include <gtest/gtest.h>

#include <cmath>

#include "trovel/builtins/builtins.h"
#include "trovel/search/scoring_testing.h"
#include "trovel/search/searcher/disjunction_searcher.h"
#include "trovel/search/testing_index_reader.h"

namespace trovel::search::query {
namespace {

using testing::Drain;
using testing::FakeIndexReader;

class QueryTest : public ::testing::Test {
 protected:
  QueryTest() : r_(4) {
    builtins::RegisterBuiltins();
    mapping_ = mapping::NewIndexMapping();
    // The counts matter below: in "_all" chat has two postings and noir three, while "title" has
    // one for chat. The score tests therefore use Idf(4, 2) for chat, the 4 being the number given
    // to the reader.
    r_.Add("_all", "chat", {{"a"}, {"b", 2, 0.5}});
    r_.Add("_all", "noir", {{"b"}, {"c"}, {"d"}});
    r_.Add("title", "chat", {{"d"}});
  }

  Result<std::unique_ptr<Searcher>> searcherOf(const Query& q, SearcherOptions opts = {}) {
    return q.Searcher(r_, *mapping_, std::move(opts));
  }
  // Turns success and failure alike into a string, so one table can hold both. The searcher is
  // destroyed on return, which lets a test look at OpenReaders straight after.
  std::string treeOf(const Query& q) {
    auto s = searcherOf(q);
    if (!s)
      return "error: " + s.status().message();
    return (*s)->Describe();
  }

  FakeIndexReader r_;
  std::unique_ptr<mapping::IndexMappingImpl> mapping_;
};

TEST_F(QueryTest, MatchQueryBuildsSearcherTrees) {
  struct Case {
    std::string text;
    std::string field;
    MatchQueryOperator op;
    std::string tree;
  };
  // In the first row noir comes before chat, against the order of the text, since it has three
  // postings to chat's two. The row with "... !!" yields no tokens, so its operator plays no part;
  // the last row needs a token to get as far as the operator check.
  const Case kCases[] = {
      // Analysed by "standard" on "_all"; children ordered by count.
      {"Chat noir!", "", MatchQueryOperator::kOr,
       "disjunction_slice(min=1)[term(_all:noir^1), term(_all:chat^1)]"},
      {"chat chat", "", MatchQueryOperator::kOr,
       "disjunction_slice(min=1)[term(_all:chat^1), term(_all:chat^1)]"},
      {"the and of", "", MatchQueryOperator::kOr, "match_none"},
      {"", "", MatchQueryOperator::kOr, "match_none"},
      {"... !!", "", MatchQueryOperator::kAnd, "match_none"},
      {"chat noir", "", MatchQueryOperator::kAnd,
       "conjunction[term(_all:chat^1), term(_all:noir^1)]"},
      {"chat", "title", MatchQueryOperator::kOr, "disjunction_slice(min=1)[term(title:chat^1)]"},
      {"chat", "", static_cast<MatchQueryOperator>(2), "error: unhandled operator 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    MatchQuery q(c.text);
    q.FieldVal = c.field;
    q.Operator = c.op;
    EXPECT_EQ(treeOf(q), c.tree);
  }
  // The trees built above are gone by now, so a count other than 0 would mean a reader was left
  // open.
  EXPECT_EQ(r_.OpenReaders(), 0);
}

TEST_F(QueryTest, StopWordsOnlyMatchNothing) {
  auto s = searcherOf(MatchQuery("the and of"));
  ASSERT_TRUE(s.ok());
  auto hits = Drain(**s, r_);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
}

TEST_F(QueryTest, DuplicateTokensBothMatch) {
  auto s = searcherOf(MatchQuery("chat chat"));
  ASSERT_TRUE(s.ok());
  auto hits = Drain(**s, r_);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  // Two children of the same term, both matching.
  const double idf = testing::Idf(4, 2);
  // idf appears once for each child, so the repeated term counts twice in the norm as well as in
  // the sum.
  const double qn = testing::QueryNorm({idf, idf});
  EXPECT_NEAR((*hits)[0].Score, 2 * testing::TermScore(idf, qn) * testing::Coord(2, 2), 1e-12);
}

TEST_F(QueryTest, BoostReachesTheTermsOnly) {
  MatchQuery unboosted("chat");
  EXPECT_EQ(treeOf(unboosted), "disjunction_slice(min=1)[term(_all:chat^1)]");
  MatchQuery boosted("chat");
  boosted.SetBoost(2.5);
  EXPECT_EQ(treeOf(boosted), "disjunction_slice(min=1)[term(_all:chat^2.5)]");
  // One term: the norm cancels the boost, so scores do not change.
  auto a = Drain(**searcherOf(unboosted), r_);
  // The searcher sits in a temporary Result that lasts to the end of the statement, so it outlives
  // the Drain call.
  auto b = Drain(**searcherOf(boosted), r_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NEAR((*a)[0].Score, (*b)[0].Score, 1e-12);
}

TEST_F(QueryTest, Failures) {
  MatchQuery noAnalyzer("chat");
  noAnalyzer.Analyzer = "klingon";
  EXPECT_EQ(treeOf(noAnalyzer), "error: no analyzer named 'klingon' registered");

  MatchQuery fuzzy("chat noir");
  fuzzy.Fuzziness = 1;
  EXPECT_EQ(treeOf(fuzzy), "error: fuzzy search is not supported");

  // A failing child closes the children built before it.
  QueryList list;
  // The term comes first so that its searcher is already built when the fuzzy child fails; the
  // other order would leave nothing to close.
  list.push_back(NewTermQuery("chat"));
  list.push_back(NewFuzzyQuery("noir"));
  DisjunctionQuery dq(std::move(list));
  EXPECT_EQ(treeOf(dq), "error: fuzzy search is not supported");
  EXPECT_EQ(r_.OpenReaders(), 0);

  // A plain "or" match builds its term searchers without childSearchers, so its own clean-up is
  // tested here: chat is built, then noir fails.
  r_.FailTerm("noir");
  EXPECT_EQ(treeOf(MatchQuery("chat noir")), "error: cannot read term noir");
  EXPECT_EQ(r_.OpenReaders(), 0);
}

TEST_F(QueryTest, MatchNoneChildrenStayUnlessQueryStringMode) {
  QueryList list;
  list.push_back(NewTermQuery("chat"));
  list.push_back(NewMatchNoneQuery());
  DisjunctionQuery dq(list);
  dq.SetMin(1);
  EXPECT_EQ(treeOf(dq), "disjunction_slice(min=1)[term(_all:chat^1), match_none]");
  auto hits = Drain(**searcherOf(dq), r_);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  // match_none counts as a child that never matches.
  const double idf = testing::Idf(4, 2);
  // The hit matches one child of two, hence Coord(1, 2), while match_none adds nothing to the
  // norm.
  EXPECT_NEAR((*hits)[0].Score,
              testing::TermScore(idf, testing::QueryNorm({idf})) * testing::Coord(1, 2), 1e-12);

  // The same query object is used again: children are dropped while a searcher is built, not from
  // the query's list.
  dq.SetQueryStringMode(true);
  EXPECT_EQ(treeOf(dq), "disjunction_slice(min=1)[term(_all:chat^1)]");
  DisjunctionQuery onlyNone;
  onlyNone.Disjuncts.push_back(NewMatchNoneQuery());
  onlyNone.SetQueryStringMode(true);
  EXPECT_EQ(treeOf(onlyNone), "match_none");
  EXPECT_EQ(treeOf(DisjunctionQuery()), "match_none");
  EXPECT_EQ(treeOf(ConjunctionQuery()), "match_none");
}

TEST_F(QueryTest, DisjunctionValidate) {
  QueryList two;
  two.push_back(NewTermQuery("a"));
  two.push_back(NewTermQuery("b"));
  DisjunctionQuery dq(two);
  // 2.9 is cut to 2, which two disjuncts meet.
  dq.SetMin(2.9);
  EXPECT_TRUE(dq.Validate().ok());
  dq.SetMin(3);
  EXPECT_EQ(dq.Validate().message(),
            "disjunction query has fewer than the minimum number of clauses to satisfy");
  // Children are validated too.
  QueryList nested;
  nested.push_back(dq.Clone());
  // The conjunction has no count rule of its own, so the failure comes from the cloned
  // disjunction, which kept its Min of 3.
  EXPECT_FALSE(ConjunctionQuery(nested).Validate().ok());
}

TEST(QueryJSON, Forms) {
  MatchQuery bot("la vie");
  MatchQuery full("x");
  full.FieldVal = "title";
  full.Analyzer = "standard";
  full.SetBoost(2);
  full.Prefix = 1;
  full.Fuzziness = 2;
  full.Operator = MatchQueryOperator::kAnd;
  QueryList terms;
  terms.push_back(NewTermQuery("chat"));
  auto boosted = NewTermQuery("noir");
  boosted->FieldVal = "_all";
  boosted->SetBoost(0.5);
  terms.push_back(std::move(boosted));
  DisjunctionQuery dq(terms);
  dq.SetMin(1);
  ConjunctionQuery cq(terms);
  MatchNoneQuery none;
  FuzzyQuery fq("chat");

  struct Case {
    const Query* q;
    std::string json;
  };
  const Case kCases[] = {
      {&bot, R"({"match":"la vie","prefix_length":0,"fuzziness":0})"},
      {&full, R"({"match":"x","field":"title","analyzer":"standard","boost":2.0,"prefix_length":1,)"
              R"("fuzziness":2,"operator":"and"})"},
      {&dq,
       R"({"disjuncts":[{"term":"chat"},{"term":"noir","field":"_all","boost":0.5}],"min":1.0})"},
      {&cq, R"({"conjuncts":[{"term":"chat"},{"term":"noir","field":"_all","boost":0.5}]})"},
      {&none, R"({"match_none":{}})"},
      {&fq, R"({"term":"chat","prefix_length":0,"fuzziness":1})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    auto j = c.q->ToJSON();
    ASSERT_TRUE(j.ok()) << j.status();
    // The text comparison also fixes the order of the keys and the form of numbers: a boost set as
    // 2 comes out as 2.0.
    EXPECT_EQ(j->dump(), c.json);
    // Read back and written again, the same text.
    auto parsed = ParseQuery(nlohmann::json::parse(c.json));
    ASSERT_TRUE(parsed.ok()) << parsed.status();
    EXPECT_EQ((*parsed)->ToJSON()->dump(), c.json);
    EXPECT_EQ((*parsed)->Describe(), c.q->Describe());
  }
}

TEST(QueryJSON, OperatorErrors) {
  MatchQuery q("x");
  q.Operator = static_cast<MatchQueryOperator>(2);
  EXPECT_EQ(q.ToJSON().status().message(), "cannot marshal match operator 2 to JSON");
  EXPECT_EQ(MatchQueryOperatorFromJSON("xor").status().message(),
            "cannot unmarshal match operator 'xor' from JSON");
  auto parsed = ParseQuery(nlohmann::json::parse(R"({"match":"x","operator":"xor"})"));
  EXPECT_EQ(parsed.status().message(), "cannot unmarshal match operator 'xor' from JSON");
  EXPECT_EQ(*MatchQueryOperatorFromJSON("and"), MatchQueryOperator::kAnd);
  // A number is not taken as text, and an object whose key names no known kind is refused.
  EXPECT_FALSE(ParseQuery(nlohmann::json::parse(R"({"match":3})")).ok());
  EXPECT_FALSE(ParseQuery(nlohmann::json::parse(R"({"wildcard":"x*"})")).ok());
}

TEST(QueryDescribe, Texts) {
  MatchQuery q("chat \"noir\"");
  EXPECT_EQ(
      q.Describe(),
      R"(match(:"chat \"noir\"", analyzer=, operator=0, fuzziness=0, prefix=0, boost unspecified))");
  TermQuery t("chat");
  t.SetBoost(1.5);
  EXPECT_EQ(t.Describe(), "term(:chat, 1.500000)");
}

}  // namespace
}  // namespace trovel::search::query
