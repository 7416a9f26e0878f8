#include "trovel/search/sort.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trovel::search {
namespace {

DocumentMatch hit(double score, uint64_t hitNumber) {
  DocumentMatch d;
  d.Score = score;
  d.HitNumber = hitNumber;
  return d;
}

TEST(SortOrder, CompareScoresThenHitNumberNeverReversed) {
  SortOrder desc = SortOrder::ScoreDescending();
  SortOrder asc = desc;
  asc.Reverse();
  struct Case {
    double si;
    uint64_t hi;
    double sj;
    uint64_t hj;
    int wantDesc, wantAsc;
  };
  const Case kCases[] = {
      {2, 5, 1, 1, -1, 1},   // higher score first when descending
      {1, 1, 1, 2, -1, -1},  // tie: lower hit number first either way
      {1, 2, 1, 1, 1, 1},     {1, 3, 1, 3, 0, 0},
      {NAN, 1, 1, 2, -1, -1},  // not a number compares equal
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.si << "/" << c.hi << " vs " << c.sj << "/" << c.hj);
    DocumentMatch i = hit(c.si, c.hi), j = hit(c.sj, c.hj);
    EXPECT_EQ(desc.Compare(i, j), c.wantDesc);
    EXPECT_EQ(asc.Compare(i, j), c.wantAsc);
  }
}

TEST(SortOrder, JsonAndReverse) {
  SortOrder o = SortOrder::ScoreDescending();
  EXPECT_EQ(o.ToJSON().dump(), R"(["-_score"])");
  SortOrder copy = o;
  o.Reverse();
  EXPECT_EQ(o.ToJSON().dump(), R"(["_score"])");
  EXPECT_EQ(copy.ToJSON().dump(), R"(["-_score"])");
  auto parsed = SortOrder::FromJSON(nlohmann::json::parse(R"(["-_score","_score"])"));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->ToJSON().dump(), R"(["-_score","_score"])");
  EXPECT_FALSE(SortOrder::FromJSON(nlohmann::json::parse(R"(["title"])")).ok());
}

// Copies share their criteria: a change to one order must reach neither its copies nor the
// one list every ScoreDescending() order points at.
TEST(SortOrder, ChangesNeverReachCopiesOrTheSharedScoreOrder) {
  struct Case {
    const char* name;
    void (*change)(SortOrder&);
    const char* want;
  };
  const Case kCases[] = {
      {"reverse", [](SortOrder& o) { o.Reverse(); }, R"(["_score"])"},
      {"add", [](SortOrder& o) { o.Add(std::make_unique<SortScore>(false)); },
       R"(["-_score","_score"])"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SortOrder original = SortOrder::ScoreDescending();
    SortOrder changed = original;
    c.change(changed);
    EXPECT_EQ(changed.ToJSON().dump(), c.want);
    EXPECT_EQ(original.ToJSON().dump(), R"(["-_score"])");
    EXPECT_EQ(SortOrder::ScoreDescending().ToJSON().dump(), R"(["-_score"])");
    EXPECT_TRUE(SortOrder::ScoreDescending()[0].Descending());
    // And the other way round: the copy keeps what it had when the original changes.
    SortOrder copy = changed;
    changed.Reverse();
    EXPECT_EQ(copy.ToJSON().dump(), c.want);
  }
}

}  // namespace
}  // namespace trovel::search
