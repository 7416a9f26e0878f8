/*
 * Checks how search requests are validated and how search results turn into JSON. The validation
 * tests build a request, call Validate and compare the message of the returned status. The
 * serialization tests fill structs by hand and compare key order as well as values, so reordering
 * or renaming an output field fails here. No index is opened or searched.
 */
#include "trovel/search_request.h"

#include <gtest/gtest.h>

#include "trovel/search/query/queries.h"

namespace trovel {
namespace {

// Relies on ordered_json iterating in insertion order; plain nlohmann::json would return the keys
// sorted and hide a change of order.
std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(SearchRequest, ValidateRejectsInconsistentPaging) {
  struct Case {
    std::vector<std::string> after, before;
    int from;
    std::string want;  // empty: valid
  };
  // Sort is left at its default of one key, "-_score", so a one-value cursor fits and a two-value
  // cursor gives the size error.
  const Case kCases[] = {
      {{}, {}, 5, ""},
      {{"1"}, {}, 0, ""},
      {{"1"}, {"2"}, 0, "cannot use search after and search before together"},
      {{"1"}, {}, 1, "cannot use search after with from !=0"},
      {{}, {"1"}, 1, "cannot use search before with from !=0"},
      {{"1", "2"}, {}, 0, "search after must have same size as sort order"},
      {{}, {"1", "2"}, 0, "search before must have same size as sort order"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    SearchRequest req;
    req.Query = search::query::NewMatchQuery("x");
    req.SearchAfter = c.after;
    req.SearchBefore = c.before;
    req.From = c.from;
    // An OK status has an empty message, so this one comparison covers valid and invalid rows.
    EXPECT_EQ(req.Validate().message(), c.want);
  }
}

TEST(SearchRequest, ValidateAsksTheQuery) {
  search::query::QueryList none;
  auto dq = search::query::NewDisjunctionQuery(std::move(none));
  // Zero clauses against a minimum of 1 makes the query itself invalid, while the paging fields
  // stay at their defaults.
  dq->Min = 1;
  SearchRequest req;
  req.Query = std::move(dq);
  EXPECT_EQ(req.Validate().message(),
            "disjunction query has fewer than the minimum number of clauses to satisfy");
}

TEST(SearchResult, JSONFormKeysInOrderAndFloatsRoundTrip) {
  SearchResult r;
  // Aggregate order is total, failed, successful, errors; the empty errors map keeps that key out
  // of the status JSON.
  r.Status = {1, 0, 1, {}};
  r.Request.Query = search::query::NewMatchQuery("hello");
  r.Request.Score = "none";
  r.Total = 3;
  r.MaxScore = 0.1 + 0.2;  // not representable in few digits
  r.Took = std::chrono::nanoseconds(1234);
  search::DocumentMatch hit;
  hit.ID = "a";
  hit.Score = 1.0 / 3.0;
  r.Hits.push_back(std::move(hit));
  auto j = r.ToJSON();
  ASSERT_TRUE(j.ok()) << j.status();
  EXPECT_EQ(keysOf(*j), (std::vector<std::string>{"status", "request", "hits", "total_hits",
                                                  "max_score", "took", "facets"}));
  EXPECT_EQ(keysOf((*j)["status"]), (std::vector<std::string>{"total", "failed", "successful"}));
  EXPECT_EQ(keysOf((*j)["request"]),
            (std::vector<std::string>{"query", "size", "from", "highlight", "fields", "facets",
                                      "explain", "sort", "includeLocations", "score",
                                      "search_after", "search_before"}));
  EXPECT_EQ((*j)["request"]["query"]["match"], "hello");
  EXPECT_EQ((*j)["request"]["sort"], nlohmann::ordered_json::parse(R"(["-_score"])"));
  EXPECT_EQ((*j)["took"], 1234);

  auto text = r.ToJSONString();
  ASSERT_TRUE(text.ok());
  auto back = nlohmann::json::parse(*text);
  // Exact equality is intended: the sum is 0.30000000000000004, so text cut to 0.3 would parse to
  // a different double.
  EXPECT_EQ(back["max_score"].get<double>(), 0.1 + 0.2);
  EXPECT_EQ(back["hits"][0]["score"].get<double>(), 1.0 / 3.0);
  EXPECT_EQ(back["total_hits"], 3);
}

TEST(SearchStatus, ErrorsWrittenOnlyWhenPresent) {
  SearchStatus s{1, 1, 0, {{"idx", "broken"}}};
  EXPECT_EQ(s.ToJSON().dump(),
            R"({"total":1,"failed":1,"successful":0,"errors":{"idx":"broken"}})");
}

}  // namespace
}  // namespace trovel
