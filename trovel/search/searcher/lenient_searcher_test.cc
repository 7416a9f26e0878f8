#include "trovel/search/searcher/lenient_searcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
  return std::move(NewLenientSearcher(std::move(built), std::move(wordOf), words, {})).value();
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

// Drains `s` in blocks under a reader's floor, checking each hit against the model at its place
// in the stream: a hit handed over is the model's hit there; one counted and not handed over
// (after the block's own) is below the floor. A searcher that says it left hits out under a
// floor only documents matching all `words` pass has counted only those. Returns how many were
// counted and not handed.
uint64_t drainUnderFloor(Searcher& s, FakeIndexReader& r, double floor,
                         const std::vector<Hit>& want, int words) {
  DocumentMatchPool pool(4, 1);
  SearchContext ctx{&pool, nullptr, &r};
  HitBlock block;
  struct Got {
    std::vector<Hit> hits;
    uint64_t skipped;
  };
  std::vector<Got> got;
  bool pruned = false;
  for (;;) {
    block.Floor = floor;
    block.Skipped = 0;
    block.Pruned = false;
    auto n = s.NextBlock(ctx, block);
    EXPECT_TRUE(n);
    pruned |= block.Pruned;
    if (!n || *n == 0)
      break;
    EXPECT_EQ(*n, block.Size + block.Skipped);
    Got g{{}, block.Skipped};
    for (size_t i = 0; i < block.Size; ++i)
      g.hits.push_back({std::string(block.IDs[i]), block.Scores[i]});
    got.push_back(std::move(g));
  }
  std::vector<Hit> every;
  for (const Hit& h : want) {
    if (static_cast<int>(h.Score) == words)
      every.push_back(h);
  }
  const std::vector<Hit>& expect = pruned ? every : want;
  EXPECT_TRUE(!pruned || floor >= words);
  size_t at = 0;
  uint64_t skipped = 0;
  for (const Got& g : got) {
    for (size_t i = 0; i < g.hits.size() && at < expect.size(); ++i, ++at) {
      EXPECT_EQ(g.hits[i].ID, expect[at].ID);
      EXPECT_EQ(g.hits[i].Score, expect[at].Score) << expect[at].ID;
    }
    for (uint64_t i = 0; i < g.skipped && at < expect.size(); ++i, ++at)
      EXPECT_LT(expect[at].Score, floor) << expect[at].ID;
    skipped += g.skipped;
  }
  EXPECT_EQ(at, expect.size());
  return skipped;
}

// Drains `s` in blocks under a reader's floor with the children free to leave postings out (the
// reader's groups of 8): the hits handed over that reach the floor are the model's that do, in
// order and to the bit. Returns whether anything was left out.
// The first `unfloored` blocks are asked for with no floor, as a top ten asks until it holds ten.
bool drainPruned(Searcher& s, FakeIndexReader& r, double floor, const std::vector<Hit>& want,
                 size_t unfloored = 0) {
  DocumentMatchPool pool(4, 1);
  SearchContext ctx{&pool, nullptr, &r};
  HitBlock block;
  std::vector<Hit> got;
  std::string last;
  bool pruned = false;
  for (size_t blocks = 0;; ++blocks) {
    block.Floor = blocks < unfloored ? -std::numeric_limits<double>::infinity() : floor;
    block.Skipped = 0;
    block.Pruned = false;
    auto n = s.NextBlock(ctx, block);
    EXPECT_TRUE(n);
    pruned |= block.Pruned;
    if (!n || *n == 0)
      break;
    for (size_t i = 0; i < block.Size; ++i) {
      // Every hit once, in ascending order, whatever its score.
      EXPECT_LT(last, block.IDs[i]);
      last = std::string(block.IDs[i]);
      if (block.Scores[i] >= floor)
        got.push_back({std::string(block.IDs[i]), block.Scores[i]});
    }
  }
  std::vector<Hit> reaching;
  for (const Hit& h : want) {
    if (h.Score >= floor)
      reaching.push_back(h);
  }
  EXPECT_EQ(got.size(), reaching.size());
  for (size_t i = 0; i < std::min(got.size(), reaching.size()); ++i) {
    EXPECT_EQ(got[i].ID, reaching[i].ID);
    EXPECT_EQ(got[i].Score, reaching[i].Score) << reaching[i].ID;
  }
  return pruned;
}

TEST(LenientSearcher, MatchesTheModelOnRandomPostings) {
  std::mt19937 rng(7);
  int prunedRounds = 0;
  int bitsRounds = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Enough documents for a term's hits to fill more than one block of a child.
    FakeIndexReader r(1500);
    std::vector<Child> children;
    const int words = 1 + static_cast<int>(rng() % 4);
    const int terms = 1 + static_cast<int>(rng() % 12);
    // Document numbers of one width (4-byte big-endian, as the read segment's, dense or
    // spread over many windows), which are counted in windows; short IDs of one width that turn
    // into IDs of another partway through the postings ("d999" then "d1000"), which are counted
    // in windows and then merged; and IDs that share their first eight bytes or are prefixes of
    // each other, so that order keys alone cannot tell them apart ("quotati1" beside
    // "quotati10").
    const auto number = [](uint32_t n) {
      return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
    };
    const std::function<std::string(int)> kIDForms[] = {
        [&](int d) { return number(static_cast<uint32_t>(d)); },
        [&](int d) { return number(static_cast<uint32_t>(d) * 29 + 70000); },
        [](int d) { return fmt::format("d{:03}", d); },
        [](int d) { return fmt::format("quotation-{:03}", d); },
        [](int d) { return fmt::format("{:03}", d); },
        [](int d) { return fmt::format("quotatio{}", d); },
        [](int d) { return fmt::format("quotati{}", d); },
    };
    const auto& form = kIDForms[round % std::size(kIDForms)];
    // Norms a float holds exactly, as the read segment's are.
    const double kNorms[] = {1.0, 0.5, 0.25, 0.75, 0.125};
    for (int t = 0; t < terms; ++t) {
      std::vector<testing::FakePosting> postings;
      // Some terms dense, some sparse: the dense ones may be kept as bits.
      const unsigned every = 2u << (rng() % 3);
      for (int d = 0; d < 1500; ++d) {
        if (rng() % every == 0)
          postings.push_back({form(d), 1 + rng() % 3, kNorms[rng() % std::size(kNorms)]});
      }
      const std::string term = fmt::format("t{}", t);
      r.Add("f", term, std::move(postings));
      const double kBoosts[] = {1.0, 0.7, 0.5, 0.3};
      children.push_back({term, kBoosts[rng() % 4], static_cast<int>(rng() % words)});
    }
    const std::vector<Hit> want = model(r, children);
    auto viaNext = Drain(*lenient(r, children, words), r);
    auto viaBlocks = DrainBlocks(*lenient(r, children, words), r);
    // The same with blocks that say their IDs' width when they have one.
    r.SayWidths(true);
    auto viaWidths = DrainBlocks(*lenient(r, children, words), r);
    r.SayWidths(false);
    // And with children giving document numbers, where every ID is one.
    r.GiveNumbers(true);
    auto viaNumbers = DrainBlocks(*lenient(r, children, words), r);
    r.GiveNumbers(false);
    ASSERT_TRUE(viaNext && viaBlocks && viaWidths && viaNumbers);
    for (const auto* got : {&*viaNext, &*viaBlocks, &*viaWidths, &*viaNumbers}) {
      ASSERT_EQ(got->size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*got)[i].ID, want[i].ID);
        // To the bit: the same additions in the same order whichever way hits are counted.
        EXPECT_EQ((*got)[i].Score, want[i].Score) << want[i].ID;
      }
    }
    // Under a floor that one of the hits scores exactly (so a tie is met), those strictly below
    // are counted and not handed over; the merge of IDs of mixed widths may hand them over.
    if (!want.empty()) {
      const double floor = want[rng() % want.size()].Score;
      const uint64_t skipped = drainUnderFloor(*lenient(r, children, words), r, floor, want, words);
      const bool below =
          std::any_of(want.begin(), want.end(), [&](const Hit& h) { return h.Score < floor; });
      if (round % std::size(kIDForms) < 2 && below && children.size() > 1) {
        EXPECT_GT(skipped, 0u);
      }
    }
    // Under the floor a top ten would hand down (the tenth best hit's score), children reading
    // in groups may leave out what cannot reach it: document numbers only, as the read segment
    // gives them.
    if (round % std::size(kIDForms) < 2 && want.size() > 10) {
      std::vector<double> scores;
      for (const Hit& h : want) scores.push_back(h.Score);
      std::sort(scores.begin(), scores.end(), std::greater<>());
      r.SayWidths(true);
      r.SetGroups(8);
      prunedRounds += drainPruned(*lenient(r, children, words), r, scores[9], want);
      // Read as document numbers, where a floor asking for every word counts only the
      // documents matching them all.
      r.GiveNumbers(true);
      prunedRounds += drainPruned(*lenient(r, children, words), r, scores[9], want);
      // And with the longest lists kept as bits, which such a floor reads instead of their
      // blocks, from the start or once the first block has been handed over.
      r.GiveBits(300);
      prunedRounds += drainPruned(*lenient(r, children, words), r, scores[9], want);
      prunedRounds += drainPruned(*lenient(r, children, words), r, scores[9], want, 1);
      // A floor that nearly every document matching all the words passes hands them over.
      prunedRounds += drainPruned(*lenient(r, children, words), r, words + 1e-3, want, 1);
      bitsRounds += r.BitsGiven() > 0;
      r.GiveBits(0);
      r.GiveNumbers(false);
      r.SetGroups(0);
      r.SayWidths(false);
    }
  }
  EXPECT_GT(prunedRounds, 0);
  EXPECT_GT(bitsRounds, 0);
}

TEST(LenientSearcher, ADocumentAtTheBestItsWordsCanGiveIsKept) {
  // Two dense words kept as bits, weak in every document but three, each the best of its word
  // of bits in every word (at 700 through a rare completion read from its block). Under a floor
  // only those three reach, the words of bits around them cannot be passed over unscored.
  FakeIndexReader r(1500);
  const auto id = [](uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
  };
  std::vector<testing::FakePosting> a, b;
  for (uint32_t d = 0; d < 1500; ++d) {
    const bool best = d == 100 || d == 700 || d == 1300;
    a.push_back({id(d), best ? 3u : 1u, best ? 1.0 : 0.125});
    b.push_back({id(d), best && d != 700 ? 3u : 1u, best ? 1.0 : 0.125});
  }
  r.Add("f", "a", a);
  r.Add("f", "b", b);
  r.Add("f", "bz", {{id(700), 3, 1.0}});
  const std::vector<Child> children = {{"a", 1.0, 0}, {"b", 1.0, 1}, {"bz", 0.5, 1}};
  const std::vector<Hit> want = model(r, children);
  std::vector<double> scores;
  for (const Hit& h : want) scores.push_back(h.Score);
  std::sort(scores.begin(), scores.end(), std::greater<>());
  ASSERT_GT(scores[2], scores[3]);
  r.SayWidths(true);
  r.SetGroups(8);
  r.GiveNumbers(true);
  r.GiveBits(300);
  for (size_t unfloored : {0, 1}) {
    SCOPED_TRACE(unfloored);
    drainPruned(*lenient(r, children, 2), r, scores[2], want, unfloored);
  }
  EXPECT_GT(r.BitsGiven(), 0u);
}

TEST(LenientSearcher, ABlockSaidToHoldLongerIDsEndsTheCounting) {
  // Document numbers of four bytes, then, from the second block of "t0" on, five ("t1" is all
  // in the first): a block whose searcher says its width is other than the numbers' hands the
  // rest to the merge.
  FakeIndexReader r(600);
  std::vector<testing::FakePosting> every, third;
  for (uint32_t d = 0; d < 600; ++d) {
    std::string id{'\0', '\0', static_cast<char>(d >> 8), static_cast<char>(d)};
    if (d >= 256)
      id += 'x';
    every.push_back({id, 1 + d % 3, 1.0 / (1 + d % 5)});
    if (d % 3 == 0 && d < 256)
      third.push_back({id, 2, 0.5});
  }
  r.Add("f", "t0", std::move(every));
  r.Add("f", "t1", std::move(third));
  const std::vector<Child> children = {{"t0", 1.0, 0}, {"t1", 0.7, 1}};
  const std::vector<Hit> want = model(r, children);
  r.SayWidths(true);
  auto got = DrainBlocks(*lenient(r, children, 2), r);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*got)[i].ID, want[i].ID);
    EXPECT_EQ((*got)[i].Score, want[i].Score) << want[i].ID;
  }
}

TEST(LenientSearcher, ASearchClosedHalfwayLeavesNothingToTheNext) {
  // Counting windows are kept per thread from one search to the next: the hits of a window not
  // yet handed out when a searcher closes must not show in the next search's scores.
  FakeIndexReader r(2000);
  const auto number = [](int n) {
    return std::string{'\0', '\0', static_cast<char>(n >> 8), static_cast<char>(n)};
  };
  std::vector<testing::FakePosting> even, odd;
  for (int d = 0; d < 2000; d += 2) {
    even.push_back({number(d), 1, 1.0});
    odd.push_back({number(d + 1), 2, 0.5});
  }
  r.Add("f", "even", even);
  r.Add("f", "odd", odd);
  const std::vector<Child> children = {{"even", 1.0, 0}, {"odd", 0.7, 1}};
  {
    auto first = lenient(r, children, 2);
    DocumentMatchPool pool(4, 1);
    SearchContext ctx{&pool, nullptr, &r};
    HitBlock block;
    auto n = first->NextBlock(ctx, block);
    ASSERT_TRUE(n);
    ASSERT_GT(*n, 0u);
    ASSERT_TRUE(first->Close());
  }
  auto hits = DrainBlocks(*lenient(r, children, 2), r);
  ASSERT_TRUE(hits);
  const std::vector<Hit> want = model(r, children);
  ASSERT_EQ(hits->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*hits)[i].ID, want[i].ID);
    EXPECT_EQ((*hits)[i].Score, want[i].Score) << i;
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
