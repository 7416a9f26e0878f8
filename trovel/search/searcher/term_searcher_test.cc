/*
 * Runs term searchers over postings put into a fake index reader and compares their hits, scores,
 * explanations, locations and blocks with values worked out by hand or read another way. Each test
 * makes its own reader, declared before the searchers so that it outlives them. The options given
 * to the factory decide what is asked of the reader, which the fake records, and what each hit
 * carries. The thread's kept posting batches are the one state that lasts from test to test.
 */
#include "trovel/search/searcher/term_searcher.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "trovel/search/scoring_testing.h"
#include "trovel/search/testing_index_reader.h"

namespace trovel::search::searcher {
namespace {

using testing::Drain;
using testing::FakeIndexReader;
using testing::FakePosting;

// EXPECT rather than ASSERT, because an ASSERT returns nothing and so cannot stand in a function
// that returns a value.
std::unique_ptr<Searcher> mustTerm(index::IndexReader& r, std::string_view term,
                                   const SearcherOptions& opts = {}, double boost = 1.0) {
  auto s = NewTermSearcherBytes(r, term, "_all", boost, opts);
  EXPECT_TRUE(s.ok()) << s.status();
  return std::move(s).value();
}

// The reference points into the searcher, so it must not outlive it. The cast throws std::bad_cast
// if the factory returned another kind of searcher.
const scorer::TermQueryScorer& scorerOf(const Searcher& s) {
  return dynamic_cast<const TermSearcher&>(s).Scorer();
}

// The values fit idf = 1 + ln(docs / (docFreq + 1)). Of 3 documents, "fox" is in none: 1 + ln(3/1)
// = 2.0986; "cat" is in all 3: 1 + ln(3/4) = 0.7123. An absent term still gives a working
// searcher, with no hits, rather than an error.
TEST(TermSearcher, IdfOfAbsentAndUbiquitousTerms) {
  FakeIndexReader r(3);
  r.Add("_all", "cat", {{"a"}, {"b"}, {"c"}});
  auto absent = mustTerm(r, "fox");
  EXPECT_EQ(absent->Count(), 0u);
  EXPECT_DOUBLE_EQ(scorerOf(*absent).Idf(), 2.09861228866811);  // 1 + ln 3
  auto hits = Drain(*absent, r);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());

  auto every = mustTerm(r, "cat");
  EXPECT_EQ(every->Count(), 3u);
  EXPECT_NEAR(scorerOf(*every).Idf(), 0.712318, 1e-6);
  EXPECT_DOUBLE_EQ(scorerOf(*every).Idf(), 0.7123179275482191);
}

TEST(TermSearcher, ScoresLargeAndSmallFrequencies) {
  // Not normed: the query weight stays 1.0 and the score is idf * sqrt(freq) * norm.
  FakeIndexReader r(3);
  // Two postings in 3 documents make idf 1 + ln(3/3) = 1, so the scores are sqrt(63) * 0.25 =
  // 1.9843 and sqrt(64) * 0.25 = 2.
  r.Add("_all", "cat", {{"a", 63, 0.25}, {"b", 64, 0.25}});
  auto s = mustTerm(r, "cat");
  auto hits = Drain(*s, r);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].ID, "a");
  EXPECT_DOUBLE_EQ((*hits)[0].Score, 1.984313483298443);  // idf 1: in 2 of 3 documents
  EXPECT_EQ((*hits)[1].ID, "b");
  EXPECT_DOUBLE_EQ((*hits)[1].Score, 2.0);  // sqrt(64) = 8, computed directly
}

TEST(TermSearcher, ScoreNoneAsksForNoFrequenciesAndLeavesScoresZero) {
  FakeIndexReader r(3);
  // Frequency and norm are nonzero here, so the zero score below comes from the option and not
  // from the posting.
  r.Add("_all", "cat", {{"a", 3, 0.5}});
  SearcherOptions opts;
  opts.Score = "none";
  auto s = mustTerm(r, "cat", opts);
  ASSERT_EQ(r.Requests().size(), 1u);
  EXPECT_FALSE(r.Requests()[0].IncludeFreq);
  EXPECT_FALSE(r.Requests()[0].IncludeNorm);
  auto hits = Drain(*s, r);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].Score, 0.0);

  auto scored = mustTerm(r, "cat");
  EXPECT_TRUE(r.Requests()[1].IncludeFreq);
  EXPECT_TRUE(r.Requests()[1].IncludeNorm);
}

TEST(TermSearcher, ExplainsWithExactTexts) {
  FakeIndexReader r(4);
  r.Add("_all", "cat", {{"a", 4, 0.5}});
  SearcherOptions opts;
  opts.Explain = true;
  auto s = mustTerm(r, "cat", opts, 2.0);
  // Must come before Next, which scores the hit as it reads it. The query weight is then 2 * idf *
  // 0.25, and the field weight sqrt(4) * 0.5 * idf, which is just idf.
  s->SetQueryNorm(0.25);
  DocumentMatchPool pool(2, 1);
  SearchContext ctx{&pool, nullptr, &r};
  auto d = s->Next(ctx);
  ASSERT_TRUE(d.ok());
  ASSERT_NE(*d, nullptr);
  ASSERT_NE((*d)->Expl, nullptr);
  const double idf = testing::Idf(4, 1);
  EXPECT_EQ((*d)->Expl->String(), fmt::format("{:f} weight(_all:cat^2.000000 in a), product of:\n"
                                              "  {:f} queryWeight(_all:cat^2.000000), product of:\n"
                                              "    2.000000 boost\n"
                                              "    {:f} idf(docFreq=1, maxDocs=4)\n"
                                              "    0.250000 queryNorm\n"
                                              "  {:f} fieldWeight(_all:cat in a), product of:\n"
                                              "    2.000000 tf(termFreq(_all:cat)=4\n"
                                              "    0.500000 fieldNorm(field=_all, doc=a)\n"
                                              "    {:f} idf(docFreq=1, maxDocs=4)\n",
                                              2 * idf * 0.25 * idf, 2 * idf * 0.25, idf, idf, idf));
  EXPECT_DOUBLE_EQ((*d)->Score, 2 * idf * 0.25 * (idf * (2 * 0.5)));
}

TEST(TermSearcher, CarriesTermVectorsAsLocations) {
  FakeIndexReader r(2);
  r.Add("_all", "cat", {{"a", 2, 1.0, {{"", {}, 1, 0, 3}, {"", {2}, 4, 10, 13}}}});
  SearcherOptions opts;
  opts.IncludeTermVectors = true;
  auto s = mustTerm(r, "cat", opts);
  EXPECT_TRUE(r.Requests()[0].IncludeTermVectors);
  DocumentMatchPool pool(2, 1);
  SearchContext ctx{&pool, nullptr, &r};
  auto d = s->Next(ctx);
  ASSERT_TRUE(d.ok());
  ASSERT_NE(*d, nullptr);
  ASSERT_EQ((*d)->FieldTermLocations.size(), 2u);
  EXPECT_EQ((*d)->FieldTermLocations[1].Term, "cat");
  // The posting's second vector: the fake takes the array positions {2} ahead of position 4 and
  // offsets 10 to 13, while Location has them last.
  EXPECT_EQ((*d)->FieldTermLocations[1].Location, (Location{4, 10, 13, {2}}));
  (*d)->Complete();
  EXPECT_TRUE((*d)->FieldTermLocations.empty());
  EXPECT_EQ((*d)->Locations[""]["cat"].size(), 2u);
}

TEST(TermSearcher, AdvanceFindsFirstIdNotBelow) {
  FakeIndexReader r(5);
  r.Add("_all", "cat", {{"a"}, {"c"}, {"e"}});
  auto s = mustTerm(r, "cat");
  // No posting has the ID "b", so reading starts at the next one above it, "c", and "a" is passed
  // over.
  auto hits = Drain(*s, r, "b");
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].ID, "c");
  EXPECT_EQ((*hits)[1].ID, "e");
}

// Blocks read into a thread's kept posting batches: a batch passed on from a finished searcher
// holds its postings and grown storage, and searchers alive at once must not share one (a
// block's IDs point into its searcher's batch until that searcher's next block).
TEST(TermSearcher, BlocksOfSearchersAliveAtOnceKeepTheirOwnPostings) {
  FakeIndexReader r(400);
  std::vector<FakePosting> many;
  many.reserve(300);
  for (int i = 0; i < 300; ++i) many.emplace_back(fmt::format("long-document-id-{:04}", i), 2, 0.5);
  r.Add("_all", "long", many);
  r.Add("_all", "cat", {{"a"}, {"b", 3, 0.25}});
  r.Add("_all", "dog", {{"c", 2}});
  // Reference hits, read with Drain instead of in blocks. A failed read gives an empty list, which
  // the size checks below catch before wantDog[0] is used.
  auto want = [&](std::string_view term) {
    auto s = mustTerm(r, term);
    auto hits = Drain(*s, r);
    EXPECT_TRUE(hits.ok());
    return hits.ok() ? *hits : std::vector<testing::Hit>{};
  };
  const std::vector<testing::Hit> wantCat = want("cat");
  const std::vector<testing::Hit> wantDog = want("dog");
  ASSERT_EQ(wantCat.size(), 2u);
  ASSERT_EQ(wantDog.size(), 1u);
  {
    // Fills a batch with 300 long IDs, more than one block. The end of this scope destroys the
    // searcher, which gives the batch back, and the next searcher to read a block takes it.
    auto longer = mustTerm(r, "long");
    auto hits = testing::DrainBlocks(*longer, r);
    ASSERT_TRUE(hits.ok()) << hits.status();
    EXPECT_EQ(hits->size(), 300u);
  }

  auto cat = mustTerm(r, "cat");
  auto dog = mustTerm(r, "dog");
  DocumentMatchPool pool(4, 1);
  SearchContext ctx{&pool, nullptr, &r};
  HitBlock catBlock;
  HitBlock dogBlock;
  auto catRead = cat->NextBlock(ctx, catBlock);
  // Both blocks are read before either is checked: were the batch shared, this read would
  // overwrite the bytes that catBlock's IDs point to.
  auto dogRead = dog->NextBlock(ctx, dogBlock);
  ASSERT_TRUE(catRead.ok() && dogRead.ok());
  ASSERT_EQ(*catRead, wantCat.size());
  ASSERT_EQ(*dogRead, wantDog.size());
  for (size_t i = 0; i < wantCat.size(); ++i) {
    EXPECT_EQ(catBlock.IDs[i], wantCat[i].ID);
    EXPECT_EQ(catBlock.Scores[i], wantCat[i].Score);
  }
  EXPECT_EQ(dogBlock.IDs[0], wantDog[0].ID);
  EXPECT_EQ(dogBlock.Scores[0], wantDog[0].Score);
}

// A block that is not full ends the list: a reader may count on no hit coming after it. A full
// one says nothing, even when it happens to hold the last posting.
TEST(TermSearcher, SaysWhichBlockIsTheLast) {
  for (const size_t postings : {size_t{300}, HitBlock::kCapacity}) {
    SCOPED_TRACE(postings);
    FakeIndexReader r(400);
    std::vector<FakePosting> list;
    for (size_t i = 0; i < postings; ++i) list.emplace_back(fmt::format("d{:04}", i));
    r.Add("_all", "t", list);
    auto s = mustTerm(r, "t");
    DocumentMatchPool pool(4, 1);
    SearchContext ctx{&pool, nullptr, &r};
    std::vector<std::pair<size_t, bool>> blocks;
    for (;;) {
      // A fresh block each time, because NextBlock sets Last but does not clear it.
      HitBlock b;
      auto n = s->NextBlock(ctx, b);
      ASSERT_TRUE(n.ok()) << n.status();
      if (*n == 0)
        break;
      blocks.emplace_back(*n, b.Last);
    }
    // 300 postings come as a full 256 and then 44, which is short and so the last. Exactly 256
    // come as one full block not marked last; only the next read, of 0 hits, shows the end, and
    // the loop stops without recording it.
    const std::vector<std::pair<size_t, bool>> want =
        postings == 300 ? std::vector<std::pair<size_t, bool>>{{256, false}, {44, true}}
                        : std::vector<std::pair<size_t, bool>>{{256, false}};
    EXPECT_EQ(blocks, want);
  }
}

TEST(TermSearcher, PassesReaderErrorsAndClosesItsReader) {
  FakeIndexReader r(5);
  r.Add("_all", "cat", {{"a"}, {"b"}});
  r.FailTerm("dog");
  auto failed = NewTermSearcherBytes(r, "dog", "_all", 1.0, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "cannot read term dog");
  EXPECT_EQ(r.OpenReaders(), 0);

  // The first posting reads well and the second fails, so the error comes in mid-scan, with the
  // reader still open until Close.
  r.FailNextAfter("cat", 1);
  auto s = mustTerm(r, "cat");
  EXPECT_EQ(r.OpenReaders(), 1);
  auto hits = Drain(*s, r);
  ASSERT_FALSE(hits.ok());
  EXPECT_EQ(hits.status().message(), "postings broken");
  EXPECT_TRUE(s->Close().ok());
  // A second Close succeeds without reaching the reader again; the destructor relies on this, as
  // it calls Close too.
  EXPECT_TRUE(s->Close().ok());
  EXPECT_EQ(r.OpenReaders(), 0);
}

}  // namespace
}  // namespace trovel::search::searcher
