/*
 * Runs conjunctions of term searchers over hand-written postings and checks the IDs, their order
 * and their scores. The helper builds the tree and Drain collects its hits, from the start or from
 * a given ID. Expected scores are recomputed with the testing helpers.
 */
#include "trovel/search/searcher/conjunction_searcher.h"

#include <gtest/gtest.h>

#include <cmath>

#include "trovel/search/scoring_testing.h"
#include "trovel/search/searcher/match_none_searcher.h"
#include "trovel/search/searcher/term_searcher.h"
#include "trovel/search/testing_index_reader.h"

namespace trovel::search::searcher {
namespace {

using testing::Drain;
using testing::FakeIndexReader;

std::unique_ptr<Searcher> conjunction(index::IndexReader& r, std::vector<std::string> words) {
  std::vector<std::unique_ptr<Searcher>> children;
  for (const std::string& w : words)
    children.push_back(std::move(NewTermSearcherBytes(r, w, "_all", 1.0, {})).value());
  return std::move(NewConjunctionSearcher(r, std::move(children), {})).value();
}

TEST(ConjunctionSearcher, MatchesDocumentsOfEveryChildWithSummedScores) {
  FakeIndexReader r(8);
  r.Add("_all", "cat", {{"a"}, {"b"}, {"d"}, {"f"}, {"g"}});
  r.Add("_all", "dog", {{"b"}, {"c"}, {"f"}, {"g"}});
  r.Add("_all", "eel", {{"b"}, {"e"}, {"g"}, {"h"}});
  auto s = conjunction(r, {"cat", "dog", "eel"});
  // Rarest first (stable among equal counts).
  EXPECT_EQ(s->Describe(), "conjunction[term(_all:dog^1), term(_all:eel^1), term(_all:cat^1)]");
  // f is in cat and dog but missing from eel, so only b and g are in all three lists.
  auto hits = Drain(*s, r);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].ID, "b");
  EXPECT_EQ((*hits)[1].ID, "g");
  // dog and eel are in 4 documents each, cat in 5.
  const double cat = testing::Idf(8, 5), dog = testing::Idf(8, 4);
  // The norm spans all three children; eel's weight equals dog's, so dog is passed twice.
  const double qn = testing::QueryNorm({dog, dog, cat});
  EXPECT_NEAR((*hits)[0].Score, 2 * testing::TermScore(dog, qn) + testing::TermScore(cat, qn),
              1e-12);

  // Starting at c skips b, and f still fails on eel.
  auto advanced = Drain(*conjunction(r, {"cat", "dog", "eel"}), r, "c");
  ASSERT_TRUE(advanced.ok());
  ASSERT_EQ(advanced->size(), 1u);
  EXPECT_EQ((*advanced)[0].ID, "g");
}

TEST(ConjunctionSearcher, AnExhaustedChildEndsIt) {
  FakeIndexReader r(3);
  r.Add("_all", "cat", {{"a"}, {"b"}});
  auto hits = Drain(*conjunction(r, {"cat", "fox"}), r);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
  // The conjunction was a temporary of the Drain statement, so its destructor has already run and
  // no child may still hold a reader.
  EXPECT_EQ(r.OpenReaders(), 0);
}

}  // namespace
}  // namespace trovel::search::searcher
