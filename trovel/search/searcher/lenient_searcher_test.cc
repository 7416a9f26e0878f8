#include "trovel/search/searcher/lenient_searcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "trovel/search/searcher/term_searcher.h"
#include "trovel/search/testing_index_reader.h"

namespace trovel::search::searcher {
namespace {

using testing::Drain;
using testing::DrainBlocks;
using testing::FakeIndexReader;
using testing::Hit;

struct Child {
  std::string term;
  double boost;
  int word;
};

std::unique_ptr<Searcher> lenient(FakeIndexReader& r, const std::vector<Child>& children,
                                  int words) {
  std::vector<std::unique_ptr<Searcher>> built;
  std::vector<int> wordOf;
  for (const Child& c : children) {
    built.push_back(std::move(NewTermSearcherBytes(r, c.term, "f", c.boost, {})).value());
    wordOf.push_back(c.word);
  }
  return std::move(NewLenientSearcher(r, std::move(built), std::move(wordOf), words, {})).value();
}

// The scores the searcher must give, from each child's hits drained on their own: per document,
// the words matched, then the best child score per word summed and squashed below 1.
std::vector<Hit> model(FakeIndexReader& r, const std::vector<Child>& children) {
  std::map<std::string, std::map<int, double>> best;
  for (const Child& c : children) {
    auto s = std::move(NewTermSearcherBytes(r, c.term, "f", c.boost, {})).value();
    s->SetQueryNorm(1.0);
    auto hits = Drain(*s, r);
    EXPECT_TRUE(hits);
    for (const Hit& h : hits.value()) {
      auto [it, fresh] = best[h.ID].emplace(c.word, h.Score);
      if (!fresh)
        it->second = std::max(it->second, h.Score);
    }
  }
  std::vector<Hit> out;
  for (const auto& [id, words] : best) {
    double sum = 0;
    for (const auto& [w, s] : words) sum += s;
    out.push_back({id, static_cast<double>(words.size()) + sum / (sum + 1)});
  }
  return out;
}

TEST(LenientSearcher, MatchesTheModelOnRandomPostings) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Enough documents for a term's hits to fill more than one block of a child.
    FakeIndexReader r(1500);
    std::vector<Child> children;
    const int words = 1 + static_cast<int>(rng() % 4);
    const int terms = 1 + static_cast<int>(rng() % 12);
    // Short IDs, and IDs that share their first eight bytes or are prefixes of each other, so
    // that order keys alone cannot tell them apart ("quotati1" beside "quotati10").
    const char* kIDForms[] = {"d{:03}", "quotation-{:03}", "{:03}", "quotatio{}", "quotati{}"};
    const char* form = kIDForms[round % 5];
    for (int t = 0; t < terms; ++t) {
      std::vector<testing::FakePosting> postings;
      for (int d = 0; d < 1500; ++d) {
        if (rng() % 4 == 0)
          postings.push_back(
              {fmt::format(fmt::runtime(form), d), 1 + rng() % 3, 1.0 / (1 + rng() % 5)});
      }
      const std::string term = fmt::format("t{}", t);
      r.Add("f", term, std::move(postings));
      const double kBoosts[] = {1.0, 0.7, 0.5, 0.3};
      children.push_back({term, kBoosts[rng() % 4], static_cast<int>(rng() % words)});
    }
    const std::vector<Hit> want = model(r, children);
    auto viaNext = Drain(*lenient(r, children, words), r);
    auto viaBlocks = DrainBlocks(*lenient(r, children, words), r);
    ASSERT_TRUE(viaNext && viaBlocks);
    for (const auto* got : {&*viaNext, &*viaBlocks}) {
      ASSERT_EQ(got->size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*got)[i].ID, want[i].ID);
        EXPECT_DOUBLE_EQ((*got)[i].Score, want[i].Score) << want[i].ID;
      }
    }
  }
}

TEST(LenientSearcher, MoreWordsMatchedAlwaysRankFirst) {
  FakeIndexReader r(1000);
  // "a" holds the rare strong term of word 0 many times; "b" holds two common weak terms.
  r.Add("f", "rare", {{"a", 50, 1.0}});
  std::vector<testing::FakePosting> common;
  for (int d = 0; d < 900; ++d) common.push_back({fmt::format("c{:03}", d), 1, 0.1});
  common.push_back({"b", 1, 0.1});
  r.Add("f", "common0", common);
  r.Add("f", "common1", common);
  auto hits =
      Drain(*lenient(r, {{"rare", 1.0, 0}, {"common0", 0.3, 1}, {"common1", 0.3, 2}}, 3), r);
  ASSERT_TRUE(hits);
  std::map<std::string, double> score;
  for (const Hit& h : *hits) score[h.ID] = h.Score;
  EXPECT_GT(score["b"], score["a"]);
  EXPECT_LT(score["a"], 2.0);
  EXPECT_GE(score["b"], 2.0);
}

TEST(LenientSearcher, AdvanceAndDescribe) {
  FakeIndexReader r(4);
  r.Add("f", "x", {{"a"}, {"c"}, {"d"}});
  auto s = lenient(r, {{"x", 1.0, 0}}, 1);
  EXPECT_EQ(s->Describe(), "lenient(words=1)[term(f:x^1)]");
  auto hits = Drain(*s, r, "b");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].ID, "c");
  EXPECT_TRUE(s->Close());
  EXPECT_EQ(r.OpenReaders(), 0);
}

}  // namespace
}  // namespace trovel::search::searcher
