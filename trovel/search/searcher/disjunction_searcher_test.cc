#include "trovel/search/searcher/disjunction_searcher.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "trovel/search/scoring_testing.h"
#include "trovel/search/searcher/match_none_searcher.h"
#include "trovel/search/searcher/term_searcher.h"
#include "trovel/search/testing_index_reader.h"

namespace trovel::search::searcher {
namespace {

using testing::Drain;
using testing::FakeIndexReader;
using testing::Hit;

// Four documents: cat in a and b (freq 4 and norm 0.5 in b), dog in b and c, eel in d.
void fillSmall(FakeIndexReader& r) {
  r.Add("_all", "cat", {{"a", 1, 1.0}, {"b", 4, 0.5}});
  r.Add("_all", "dog", {{"b", 1, 0.5}, {"c", 1, 1.0}});
  r.Add("_all", "eel", {{"d", 1, 1.0}});
}

std::vector<std::unique_ptr<Searcher>> terms(index::IndexReader& r,
                                             const std::vector<std::string>& words,
                                             SearcherOptions opts = {}) {
  std::vector<std::unique_ptr<Searcher>> out;
  for (const std::string& w : words) {
    auto s = NewTermSearcherBytes(r, w, "_all", 1.0, opts);
    EXPECT_TRUE(s.ok()) << s.status();
    out.push_back(std::move(s).value());
  }
  return out;
}

std::unique_ptr<Searcher> disjunction(index::IndexReader& r, const std::vector<std::string>& words,
                                      double min = 1, SearcherOptions opts = {},
                                      DisjunctionLimits limits = {}) {
  auto s = NewDisjunctionSearcher(r, terms(r, words, opts), min, opts, limits);
  EXPECT_TRUE(s.ok()) << s.status();
  return std::move(s).value();
}

TEST(DisjunctionSearcher, OneTermQueryIsNormedToUnitQueryWeight) {
  FakeIndexReader r(4);
  fillSmall(r);
  auto s = disjunction(r, {"cat"});
  EXPECT_EQ(s->Describe(), "disjunction_slice(min=1)[term(_all:cat^1)]");
  double idf = 1.2876820724517808;  // 1 + ln(4/3)
  EXPECT_DOUBLE_EQ(dynamic_cast<DisjunctionSliceSearcher&>(*s).QueryNorm(), 1 / idf);
  auto hits = Drain(*s, r);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  // queryWeight is 1 up to rounding; coord 1/1.
  EXPECT_NEAR((*hits)[0].Score, idf * 1 * 1.0, 1e-12);
  EXPECT_NEAR((*hits)[1].Score, idf * 2 * 0.5, 1e-12);
}

TEST(DisjunctionSearcher, ScoresSumTimesCoordination) {
  FakeIndexReader r(4);
  fillSmall(r);
  // fox is in no document and still counts in the coordination denominator.
  auto s = disjunction(r, {"cat", "dog", "fox"});
  auto hits = Drain(*s, r);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].ID, "a");
  EXPECT_DOUBLE_EQ((*hits)[0].Score, 0.18412720429251492);
  EXPECT_EQ((*hits)[1].ID, "b");
  EXPECT_DOUBLE_EQ((*hits)[1].Score, 0.5523816128775447);  // (s_cat + s_dog) * 2/3
  EXPECT_EQ((*hits)[2].ID, "c");
  EXPECT_DOUBLE_EQ((*hits)[2].Score, 0.18412720429251492);
}

TEST(DisjunctionSearcher, DuplicateTermsBothMatch) {
  FakeIndexReader r(4);
  fillSmall(r);
  auto s = disjunction(r, {"cat", "cat"});
  auto hits = Drain(*s, r);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  // Each child has query weight 1/sqrt(2); both match (coord 2/2) and add up.
  EXPECT_DOUBLE_EQ((*hits)[0].Score, 1.821057450886003);
}

TEST(DisjunctionSearcher, MinIsTruncatedAndFiltersDocuments) {
  FakeIndexReader r(4);
  fillSmall(r);
  auto one = disjunction(r, {"cat", "dog"}, 1.9);
  EXPECT_EQ(one->Min(), 1);
  auto oneHits = Drain(*one, r);
  ASSERT_TRUE(oneHits.ok());
  EXPECT_EQ(oneHits->size(), 3u);

  auto two = disjunction(r, {"cat", "dog"}, 2);
  auto twoHits = Drain(*two, r);
  ASSERT_TRUE(twoHits.ok());
  ASSERT_EQ(twoHits->size(), 1u);
  EXPECT_EQ((*twoHits)[0].ID, "b");
}

TEST(DisjunctionSearcher, OrdersChildrenByCountStably) {
  FakeIndexReader r(4);
  fillSmall(r);
  auto s = disjunction(r, {"eel", "fox", "cat", "dog"});
  EXPECT_EQ(s->Describe(),
            "disjunction_slice(min=1)[term(_all:cat^1), term(_all:dog^1), term(_all:eel^1), "
            "term(_all:fox^1)]");
  EXPECT_EQ(s->Count(), 5u);
  EXPECT_EQ(s->DocumentMatchPoolSize(), 8u);
}

TEST(DisjunctionSearcher, ExhaustedAndMatchNoneChildrenGiveNothing) {
  FakeIndexReader r(4);
  fillSmall(r);
  std::vector<std::unique_ptr<Searcher>> children;
  children.push_back(NewMatchNoneSearcher(r));
  children.push_back(std::move(terms(r, {"fox"})[0]));
  auto s = NewDisjunctionSearcher(r, std::move(children), 1, {});
  ASSERT_TRUE(s.ok());
  auto hits = Drain(**s, r);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
}

TEST(DisjunctionSearcher, ExplainsProductOfSumAndCoord) {
  FakeIndexReader r(4);
  fillSmall(r);
  SearcherOptions opts;
  opts.Explain = true;
  auto s = disjunction(r, {"cat", "dog", "fox"}, 1, opts);
  DocumentMatchPool pool(8, 1);
  SearchContext ctx{&pool, nullptr, &r};
  ASSERT_TRUE(s->Next(ctx).ok());
  auto b = s->Next(ctx);
  ASSERT_TRUE(b.ok());
  ASSERT_NE(*b, nullptr);
  const Explanation& e = *(*b)->Expl;
  EXPECT_EQ(e.Message, "product of:");
  EXPECT_DOUBLE_EQ(e.Value, (*b)->Score);
  ASSERT_EQ(e.Children.size(), 2u);
  EXPECT_EQ(e.Children[0].Message, "sum of:");
  ASSERT_EQ(e.Children[0].Children.size(), 2u);
  EXPECT_EQ(e.Children[0].Children[0].Message, "weight(_all:cat^1.000000 in b), product of:");
  EXPECT_EQ(e.Children[0].Children[1].Message, "weight(_all:dog^1.000000 in b), product of:");
  EXPECT_EQ(e.Children[1].Message, "coord(2/3)");
  EXPECT_DOUBLE_EQ(e.Children[1].Value, 2.0 / 3.0);
}

TEST(DisjunctionSearcher, AppendsTheOtherConstituentsLocations) {
  FakeIndexReader r(2);
  r.Add("_all", "cat", {{"a", 1, 1.0, {{"", {}, 1, 0, 3}}}});
  r.Add("_all", "dog", {{"a", 1, 1.0, {{"", {}, 2, 4, 7}}}});
  SearcherOptions opts;
  opts.IncludeTermVectors = true;
  auto s = disjunction(r, {"cat", "dog"}, 1, opts);
  DocumentMatchPool pool(4, 1);
  SearchContext ctx{&pool, nullptr, &r};
  auto d = s->Next(ctx);
  ASSERT_TRUE(d.ok());
  ASSERT_NE(*d, nullptr);
  ASSERT_EQ((*d)->FieldTermLocations.size(), 2u);
  EXPECT_EQ((*d)->FieldTermLocations[0].Term, "cat");
  EXPECT_EQ((*d)->FieldTermLocations[1].Term, "dog");
}

TEST(DisjunctionSearcher, ClauseLimit) {
  FakeIndexReader r(4);
  fillSmall(r);
  auto s = NewDisjunctionSearcher(r, terms(r, {"cat", "dog", "eel"}), 1, {},
                                  DisjunctionLimits{.MaxClauseCount = 2});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status().message(), "TooManyClauses[3 > maxClauseCount, which is set to 2]");
  EXPECT_EQ(r.OpenReaders(), 0);
}

TEST(DisjunctionSearcher, PassesChildErrors) {
  FakeIndexReader r(4);
  fillSmall(r);
  r.FailNextAfter("dog", 1);
  auto s = disjunction(r, {"cat", "dog"});
  auto hits = Drain(*s, r);
  ASSERT_FALSE(hits.ok());
  EXPECT_EQ(hits.status().message(), "postings broken");
}

// The slice and heap variants against each other and against brute-force scoring, on seeded
// random postings over 11 terms (heap) and the same 11 with the takeover raised (slice).
TEST(DisjunctionSearcher, SliceAndHeapAgreeWithBruteForce) {
  std::mt19937 rng(7);
  const int kDocs = 60, kTerms = 11;
  // 11 children take the heap by default; this takeover keeps them on the slice.
  const DisjunctionLimits kSliceFor20{.HeapTakeover = 20};
  FakeIndexReader r(kDocs);
  std::vector<std::string> words;
  std::map<std::string, std::map<std::string, testing::FakePosting>> byTerm;
  for (int t = 0; t < kTerms; ++t) {
    std::string w = "t" + std::to_string(t);
    words.push_back(w);
    std::vector<testing::FakePosting> postings;
    for (int d = 0; d < kDocs; ++d) {
      if (rng() % 4 != 0)
        continue;
      testing::FakePosting p{fmt::format("d{:03}", d), 1 + rng() % 70,
                             1.0 / (1 + static_cast<double>(rng() % 9))};
      byTerm[w][p.ID] = p;
      postings.push_back(p);
    }
    r.Add("_all", w, postings);
  }
  for (int min : {1, 3}) {
    SCOPED_TRACE(min);
    // Brute force: every term's idf and the norm over all of them.
    std::map<std::string, double> idf;
    std::vector<double> weights;
    for (const std::string& w : words) {
      idf[w] = testing::Idf(kDocs, byTerm[w].size());
      weights.push_back(idf[w]);
    }
    const double qn = testing::QueryNorm(weights);
    std::vector<Hit> want;
    for (int d = 0; d < kDocs; ++d) {
      std::string id = fmt::format("d{:03}", d);
      double sum = 0;
      int matched = 0;
      for (const std::string& w : words) {
        auto it = byTerm[w].find(id);
        if (it == byTerm[w].end())
          continue;
        ++matched;
        sum += testing::TermScore(idf[w], qn, it->second.Freq, it->second.Norm);
      }
      if (matched >= min && matched > 0)
        want.push_back({id, sum * testing::Coord(matched, kTerms)});
    }

    auto heap = disjunction(r, words, min);
    EXPECT_THAT(heap->Describe(), ::testing::StartsWith("disjunction_heap"));
    auto slice = disjunction(r, words, min, {}, kSliceFor20);
    EXPECT_THAT(slice->Describe(), ::testing::StartsWith("disjunction_slice"));
    for (Searcher* s : {heap.get(), slice.get()}) {
      auto got = Drain(*s, r);
      ASSERT_TRUE(got.ok());
      ASSERT_EQ(got->size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*got)[i].ID, want[i].ID);
        EXPECT_NEAR((*got)[i].Score, want[i].Score, 1e-12);
      }
    }
    // Advance lands on the first match not below the target in both variants.
    auto heap2 = disjunction(r, words, min);
    auto slice2 = disjunction(r, words, min, {}, kSliceFor20);
    auto fromHeap = Drain(*heap2, r, "d030");
    auto fromSlice = Drain(*slice2, r, "d030");
    ASSERT_TRUE(fromHeap.ok());
    ASSERT_TRUE(fromSlice.ok());
    size_t firstAt = 0;
    while (firstAt < want.size() && want[firstAt].ID < "d030") ++firstAt;
    ASSERT_EQ(fromHeap->size(), want.size() - firstAt);
    ASSERT_EQ(fromSlice->size(), want.size() - firstAt);
    for (size_t i = 0; i < fromHeap->size(); ++i) {
      EXPECT_EQ((*fromHeap)[i].ID, want[firstAt + i].ID);
      EXPECT_EQ((*fromSlice)[i].ID, want[firstAt + i].ID);
    }
  }
}

Result<std::vector<Hit>> drainBlocks(Searcher& s, index::IndexReader& reader) {
  return testing::DrainBlocks(s, reader);
}

TEST(DisjunctionSearcher, IDOrderKeysCompareAsBytes) {
  std::mt19937 rng(3);
  const char kBytes[] = {'\0', 'a', 'b', static_cast<char>(0xff)};
  auto randomID = [&] {
    std::string id(rng() % 13, '\0');
    for (char& c : id) c = kBytes[rng() % 4];
    return id;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string a = randomID(), b = i % 3 == 0 ? a.substr(0, rng() % (a.size() + 1)) : randomID();
    if (i % 5 == 0)
      b = a;
    const int want = a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
    std::string pa = a + std::string(8, '\0'), pb = b + std::string(8, '\0');
    int got = CompareIDs(IDOrderKey(std::string_view(pa.data(), a.size())), a,
                         IDOrderKey(std::string_view(pb.data(), b.size())), b);
    got = got < 0 ? -1 : (got > 0 ? 1 : 0);
    ASSERT_EQ(got, want) << ::testing::PrintToString(a) << " " << ::testing::PrintToString(b);
  }
}

// IDs of a form: "mixed" (several widths, sharing their first 8 or 16 bytes or shorter), or
// four bytes big-endian: dense numbers, numbers 40,000 apart, or dense with a last ID of five
// bytes.
std::vector<std::string> idsOfForm(std::string_view form, int docs) {
  std::vector<std::string> ids;
  for (int d = 0; d < docs; ++d) {
    if (form == "mixed") {
      const char* kForms[] = {"/clip/{}", "/clip/category/long-{:05}", "{}", "/clip/category/{}"};
      ids.push_back(fmt::format(fmt::runtime(kForms[d % 4]), d));
    } else {
      // Four bytes, big-endian: dense numbers, numbers 40,000 apart, or dense with a last ID
      // of five bytes.
      const uint32_t n = form == "sparse numbers" ? static_cast<uint32_t>(d) * 40000u + 7u
                                                  : static_cast<uint32_t>(d);
      std::string id(4, '\0');
      for (int b = 0; b < 4; ++b) id[b] = static_cast<char>(n >> (8 * (3 - b)));
      if (form == "numbers, then a longer ID" && d == docs - 1)
        id += 'x';
      // From the eleventh block of a term in every document on, five bytes: a block of the
      // longer IDs alone.
      if (form == "numbers, then a block of longer IDs" && d >= 10 * 256)
        id += 'x';
      ids.push_back(std::move(id));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Blocks carry exactly the IDs and scores of Next, bit for bit, over postings long enough to
// span many blocks: IDs that share their first eight bytes or are shorter than eight, or IDs of
// one width (numbers, merged by their keys alone) with or without a longer one at the end.
class FewChildren : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(IDForms, FewChildren,
                         ::testing::Values("mixed", "dense numbers", "sparse numbers",
                                           "numbers, then a longer ID",
                                           "numbers, then a block of longer IDs"));

TEST_P(FewChildren, BlocksGiveTheHitsOfNext) {
  std::mt19937 rng(11);
  const int kDocs = 3000;
  FakeIndexReader r(kDocs);
  const std::vector<std::string> ids = idsOfForm(GetParam(), kDocs);
  const std::pair<const char*, int> kTerms[] = {{"a", 2}, {"b", 3}, {"c", 50}, {"d", 1}};
  for (auto [term, every] : kTerms) {
    std::vector<testing::FakePosting> postings;
    for (int d = 0; d < kDocs; ++d) {
      if (rng() % every == 0)
        postings.push_back({ids[d], 1 + rng() % 80, 1.0 / (1 + static_cast<double>(rng() % 9))});
    }
    r.Add("_all", term, std::move(postings));
  }
  // A term of the first ten blocks' documents only, so that beside "d" no block of another
  // child mixes two widths of ID.
  std::vector<testing::FakePosting> early;
  for (int d = 0; d < 10 * 256; d += 7) early.push_back({ids[d], 1 + rng() % 80, 0.5});
  r.Add("_all", "e", std::move(early));
  struct Case {
    std::vector<std::string> words;
    double min;
    bool withMatchNone;
  };
  const Case kCases[] = {
      {{"a"}, 1, false},           {{"a", "b", "c"}, 1, false}, {{"c", "a", "c", "d"}, 1, false},
      {{"a", "b", "c"}, 2, false}, {{"b", "zz", "a"}, 1, true}, {{"d", "a", "b", "c"}, 3, false},
      {{"d", "e"}, 1, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " min " + std::to_string(c.min));
    auto build = [&] {
      std::vector<std::unique_ptr<Searcher>> children = terms(r, c.words);
      if (c.withMatchNone)
        children.push_back(NewMatchNoneSearcher(r));
      auto s = NewDisjunctionSearcher(r, std::move(children), c.min, {});
      EXPECT_TRUE(s.ok());
      return std::move(s).value();
    };
    auto want = Drain(*build(), r);
    ASSERT_TRUE(want.ok());
    ASSERT_GT(want->size(), 0u);
    // Blocks read as they come, and blocks that say their IDs' width when they have one.
    for (const bool sayWidths : {false, true}) {
      SCOPED_TRACE(sayWidths ? "widths said" : "widths not said");
      r.SayWidths(sayWidths);
      auto blocked = build();
      ASSERT_TRUE(blocked->CanBlock());
      auto got = drainBlocks(*blocked, r);
      ASSERT_TRUE(got.ok());
      ASSERT_EQ(got->size(), want->size());
      for (size_t i = 0; i < want->size(); ++i) {
        ASSERT_EQ((*got)[i].ID, (*want)[i].ID) << i;
        ASSERT_EQ((*got)[i].Score, (*want)[i].Score) << i;
      }
    }
    r.SayWidths(false);
  }
  // A disjunction of disjunctions reads its children's blocks too.
  std::vector<std::unique_ptr<Searcher>> outer, outer2;
  outer.push_back(disjunction(r, {"a", "c"}));
  outer.push_back(disjunction(r, {"b"}));
  outer2.push_back(disjunction(r, {"a", "c"}));
  outer2.push_back(disjunction(r, {"b"}));
  auto nested = std::move(NewDisjunctionSearcher(r, std::move(outer), 1, {})).value();
  auto nested2 = std::move(NewDisjunctionSearcher(r, std::move(outer2), 1, {})).value();
  auto want = Drain(*nested, r);
  auto got = drainBlocks(*nested2, r);
  ASSERT_TRUE(want.ok() && got.ok());
  ASSERT_EQ(got->size(), want->size());
  for (size_t i = 0; i < want->size(); ++i) {
    ASSERT_EQ((*got)[i].ID, (*want)[i].ID) << i;
    ASSERT_EQ((*got)[i].Score, (*want)[i].Score) << i;
  }
}

// A long text: hundreds of children, many of them the same word again, over postings long
// enough to span many blocks and IDs that share their first 8 or 16 bytes or are shorter. The
// heap variant's Next and its blocks give the brute-force union to the bit: the constituents
// of a document summed in child order, times the coordination factor.
//
// IDs of one width up to 7 bytes (the read segment's document numbers) are counted in windows of
// numbers, dense or sparse; others, or a longer ID met on the way, go through the tree.
class ManyChildren : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(IDForms, ManyChildren,
                         ::testing::Values("mixed", "dense numbers", "sparse numbers",
                                           "numbers, then a longer ID"));

TEST_P(ManyChildren, GiveTheBruteForceUnionToTheBit) {
  std::mt19937 rng(5);
  const int kDocs = 1500, kWords = 120, kChildren = 400;
  const std::vector<std::string> ids = idsOfForm(GetParam(), kDocs);
  FakeIndexReader r(kDocs);
  std::vector<std::map<std::string, testing::FakePosting>> byWord(kWords);
  for (int w = 0; w < kWords; ++w) {
    // Common and rare words: every 2nd document down to every 200th.
    const int every = 2 + static_cast<int>(rng() % 200);
    std::vector<testing::FakePosting> postings;
    for (int d = 0; d < kDocs; ++d) {
      if (rng() % every != 0)
        continue;
      testing::FakePosting p{ids[d], 1 + rng() % 40, 1.0 / (1 + static_cast<double>(rng() % 9))};
      byWord[w][p.ID] = p;
      postings.push_back(p);
    }
    r.Add("_all", "w" + std::to_string(w), std::move(postings));
  }
  // Zipf-like draws, so that common words come back many times.
  std::vector<int> children;
  for (int c = 0; c < kChildren; ++c)
    children.push_back(static_cast<int>(rng() % kWords * (rng() % kWords)) / kWords);
  std::vector<std::string> words;
  for (int w : children) words.push_back("w" + std::to_string(w));

  for (int min : {1, 4}) {
    SCOPED_TRACE(min);
    std::vector<double> idf(kWords), weights;
    for (int w = 0; w < kWords; ++w) idf[w] = testing::Idf(kDocs, byWord[w].size());
    for (int w : children) weights.push_back(idf[w]);
    const double qn = testing::QueryNorm(weights);
    std::vector<Hit> want;
    for (const std::string& id : ids) {
      double sum = 0;
      int matched = 0;
      for (int w : children) {
        auto it = byWord[w].find(id);
        if (it == byWord[w].end())
          continue;
        ++matched;
        sum += testing::TermScore(idf[w], qn, it->second.Freq, it->second.Norm);
      }
      if (matched >= min && matched > 0)
        want.push_back({id, sum * testing::Coord(matched, kChildren)});
    }
    ASSERT_GT(want.size(), 100u);

    auto perHit = disjunction(r, words, min);
    auto blocked = disjunction(r, words, min);
    ASSERT_THAT(blocked->Describe(), ::testing::StartsWith("disjunction_heap"));
    ASSERT_TRUE(blocked->CanBlock());
    auto fromNext = Drain(*perHit, r);
    auto fromBlocks = drainBlocks(*blocked, r);
    ASSERT_TRUE(fromNext.ok() && fromBlocks.ok());
    // Each distinct word is read once.
    EXPECT_LT(dynamic_cast<DisjunctionHeapSearcher&>(*blocked).StreamsRead(), size_t{kWords});
    for (const auto* got : {&*fromNext, &*fromBlocks}) {
      ASSERT_EQ(got->size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ((*got)[i].ID, want[i].ID) << i;
        ASSERT_EQ((*got)[i].Score, want[i].Score) << want[i].ID;
      }
    }
  }
}

TEST(DisjunctionSearcher, BlocksOnlyWithoutExplanationsOrLocations) {
  FakeIndexReader r(4);
  fillSmall(r);
  EXPECT_TRUE(disjunction(r, {"cat", "dog"})->CanBlock());
  SearcherOptions explain;
  explain.Explain = true;
  SearcherOptions vectors;
  vectors.IncludeTermVectors = true;
  EXPECT_FALSE(disjunction(r, {"cat", "dog"}, 1, explain)->CanBlock());
  EXPECT_FALSE(disjunction(r, {"cat", "dog"}, 1, vectors)->CanBlock());
  std::vector<std::string> eleven(11, "cat");
  EXPECT_TRUE(disjunction(r, eleven)->CanBlock());
  EXPECT_FALSE(disjunction(r, eleven, 1, explain)->CanBlock());
  EXPECT_FALSE(disjunction(r, eleven, 1, vectors)->CanBlock());
}

TEST(DisjunctionSearcher, BlocksPassChildErrors) {
  FakeIndexReader r(4);
  fillSmall(r);
  r.FailNextAfter("dog", 1);
  auto s = disjunction(r, {"cat", "dog"});
  auto got = drainBlocks(*s, r);
  EXPECT_FALSE(got.ok());
}

TEST(DisjunctionSearcher, TenChildrenSliceElevenHeap) {
  FakeIndexReader r(4);
  fillSmall(r);
  std::vector<std::string> ten(10, "cat");
  EXPECT_THAT(disjunction(r, ten)->Describe(), ::testing::StartsWith("disjunction_slice"));
  ten.push_back("dog");
  EXPECT_THAT(disjunction(r, ten)->Describe(), ::testing::StartsWith("disjunction_heap"));
}

}  // namespace
}  // namespace trovel::search::searcher
