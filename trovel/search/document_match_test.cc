/*
 * Checks how pooled records behave from one hit to the next: a record is taken with Get, filled by
 * hand, given back with Put and looked at again through the same pointer, which works because the
 * pool still owns it. Other tests build records directly to check location filing and the JSON and
 * text forms. The list from ScoreSortValues is shared between tests, so none may change it.
 */
#include "trovel/search/document_match.h"

#include <gtest/gtest.h>

#include "trovel/search/sort.h"

namespace trovel::search {
namespace {

TEST(DocumentMatchPool, HandsOutTheBlockThenFreshRecords) {
  DocumentMatchPool pool(2, 1);
  DocumentMatch* a = pool.Get();
  DocumentMatch* b = pool.Get();
  EXPECT_NE(a, b);
  DocumentMatch* c = pool.Get();  // TooSmall: a fresh one
  // The block's two records count as made, so one fresh record brings the total to 3.
  EXPECT_EQ(pool.Made(), 3u);
  c->Sort.Append("x");
  EXPECT_EQ(c->Sort[0], "x");
  pool.Put(b);
  // A null must not be stored as a free record, or a later Get could hand it out.
  pool.Put(nullptr);
  EXPECT_EQ(pool.Get(), b);

  // All three records are out again, so the next Get has to go through TooSmall.
  int calls = 0;
  pool.TooSmall = [&calls](DocumentMatchPool& p) {
    ++calls;
    return p.MakeFresh();
  };
  EXPECT_NE(pool.Get(), nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(DocumentMatch, ResetKeepsStorageAndZeroesTheRest) {
  DocumentMatchPool pool(1, 2);
  DocumentMatch* d = pool.Get();
  // 100 characters do not fit a string's inline buffer, so the later pointer comparison really
  // tests that the heap storage is kept.
  d->IndexInternalID = std::string(100, 'x');
  d->ID = "doc";
  d->Score = 3;
  d->HitNumber = 7;
  d->Expl = std::make_unique<Explanation>(Explanation{1, "m", {}});
  d->Sort.Append("a");
  d->Sort.Append("b");
  d->Sort.Append("c");  // beyond the pool's two slots
  d->FieldTermLocations.push_back({"f", "t", {1, 2, 3, {}}});
  const char* idStorage = d->IndexInternalID.data();
  pool.Put(d);
  EXPECT_TRUE(d->IndexInternalID.empty());
  EXPECT_EQ(d->IndexInternalID.data(), idStorage);
  EXPECT_TRUE(d->ID.empty());
  EXPECT_EQ(d->Score, 0.0);
  EXPECT_EQ(d->HitNumber, 0u);
  EXPECT_EQ(d->Expl, nullptr);
  EXPECT_TRUE(d->Sort.empty());
  EXPECT_TRUE(d->FieldTermLocations.empty());
  EXPECT_GE(d->FieldTermLocations.capacity(), 1u);
}

TEST(DocumentMatch, SortValuesShareOneListAndCopyOut) {
  DocumentMatchPool pool(2, 1);
  DocumentMatch* a = pool.Get();
  DocumentMatch* b = pool.Get();
  a->Sort.Share(&ScoreSortValues());
  b->Sort.Share(&ScoreSortValues());
  EXPECT_EQ(&a->Sort[0], &b->Sort[0]);
  // Appending to a shared list copies it first and leaves the shared one alone.
  b->Sort.Append("x");
  EXPECT_EQ(b->Sort.ToVector(), (std::vector<std::string>{"_score", "x"}));
  // This would be 2 if Append had written through the shared pointer.
  EXPECT_EQ(ScoreSortValues().size(), 1u);
  // A copy outlives the pool's storage.
  DocumentMatch copy = *b;
  b->Sort.Clear();
  EXPECT_EQ(copy.Sort.ToVector(), (std::vector<std::string>{"_score", "x"}));
}

TEST(DocumentMatch, CompleteFilesLocationsSortedWithoutDuplicates) {
  DocumentMatch d;
  d.FieldTermLocations = {
      {"body", "cat", {5, 20, 23, {}}}, {"body", "cat", {2, 4, 7, {}}},
      {"body", "cat", {5, 20, 23, {}}}, {"body", "cat", {1, 0, 3, {1}}},
      {"title", "cat", {1, 0, 3, {}}},
  };
  d.Complete();
  EXPECT_TRUE(d.FieldTermLocations.empty());
  const auto& body = d.Locations["body"]["cat"];
  ASSERT_EQ(body.size(), 3u);
  // Array positions sort before Pos, empty ones first: the entry at Pos 1 with array position 1
  // comes last, after 2 and 5.
  EXPECT_EQ(body[0].Pos, 2u);
  EXPECT_EQ(body[1].Pos, 5u);
  EXPECT_EQ(body[2].ArrayPositions, (std::vector<uint64_t>{1}));
  EXPECT_EQ(d.Locations["title"]["cat"].size(), 1u);
}

TEST(DocumentMatch, JsonForm) {
  DocumentMatch d;
  d.ID = "p/1";
  d.IndexInternalID = "p/1";
  // The sum is not the double nearest 0.3, so a rounded JSON number would fail the round trip.
  d.Score = 0.1 + 0.2;
  d.Sort.Share(&ScoreSortValues());
  EXPECT_EQ(d.ToJSON().dump(), R"({"id":"p/1","score":0.30000000000000004,"sort":["_score"]})");
  EXPECT_EQ(nlohmann::json::parse(d.ToJSON().dump())["score"].get<double>(), d.Score);
  EXPECT_EQ(d.String(), "[p/1-0.300000]");

  d.Index = "quotes";
  d.Expl = std::make_unique<Explanation>(Explanation{1.5, "sum of:", {{1.5, "x", {}}}});
  d.Locations["f"]["cat"].push_back({1, 0, 3, {}});
  d.Fields["f"] = "text";
  EXPECT_EQ(d.ToJSON().dump(),
            R"({"index":"quotes","id":"p/1","score":0.30000000000000004,)"
            R"("explanation":{"value":1.5,"message":"sum of:","children":[{"value":1.5,)"
            R"("message":"x"}]},"locations":{"f":{"cat":[{"pos":1,"start":0,"end":3}]}},)"
            R"("sort":["_score"],"fields":{"f":"text"}})");
}

}  // namespace
}  // namespace trovel::search
