/*
 * Drives the index facade through its public calls: configuration defaults, creation and its
 * failures, indexing, searching, closing and concurrent use. Tests that need a working index
 * mostly get a fresh one from newIndex, fill it and search it with matchRequest. The statistics
 * registry, the log sink and the slow-search threshold are shared by the whole process, so a test
 * that changes one has to undo it or use an index name of its own.
 */
#include "trovel/index.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "trovel/config.h"
#include "trovel/index_stats.h"
#include "trovel/log.h"
#include "trovel/search/query/queries.h"

namespace trovel {
namespace {

// Records a failure with EXPECT and returns null, because gtest's ASSERT macros can't be used in a
// function that returns a value.
std::unique_ptr<Index> newIndex() {
  auto idx = NewMemOnly(mapping::NewIndexMapping());
  EXPECT_TRUE(idx.ok()) << idx.status();
  return idx.ok() ? std::move(*idx) : nullptr;
}

SearchRequest matchRequest(std::string text, int size = 10) {
  SearchRequest req;
  req.Query = search::query::NewMatchQuery(std::move(text));
  req.Size = size;
  return req;
}

std::vector<std::string> hitIDs(const SearchResult& r) {
  std::vector<std::string> ids;
  for (const auto& h : r.Hits) ids.push_back(h.ID);
  return ids;
}

TEST(Config, DefaultsAndSharedQueue) {
  const configuration& c = Config();
  EXPECT_EQ(&c, &Config());
  EXPECT_EQ(c.DefaultHighlighter, "html");
  EXPECT_EQ(c.DefaultKVStore, "boltdb");
  EXPECT_EQ(c.DefaultMemKVStore, "gtreap");
  EXPECT_EQ(c.DefaultIndexType, "upside_down");
  // Zero holds in any test order because the slow search test puts the threshold back to zero.
  EXPECT_EQ(SlowSearchLogThreshold().count(), 0);
  ASSERT_NE(c.analysisQueue, nullptr);
  EXPECT_EQ(c.analysisQueue->NumWorkers(), 4);
}

TEST(Creation, FailuresOfTheNamedComponents) {
  struct Case {
    std::string indexType, store, want;
    const Status* sentinel;
  };
  // The last row has neither a path nor a store name. Its failure has no sentinel status to
  // compare with, hence the null, and is checked by its message alone.
  const Case kCases[] = {
      {"no_such_type", "gtreap", "unknown index type", &ErrorUnknownIndexType()},
      {"upside_down", "no_such_store", "unknown storage type", &ErrorUnknownStorageType()},
      {"upside_down", "", "trovel not configured for file based indexing", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.indexType + "/" + c.store);
    auto idx = newIndexUsing("", mapping::NewIndexMapping(), c.indexType, c.store);
    ASSERT_FALSE(idx.ok());
    EXPECT_EQ(idx.status().message(), c.want);
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(idx.status().Is(*c.sentinel));
    }
  }
}

TEST(Creation, InvalidMappingFailsAsItIs) {
  auto m = mapping::NewIndexMapping();
  m->DefaultAnalyzer = "no_such_analyzer";
  auto idx = NewMemOnly(std::move(m));
  ASSERT_FALSE(idx.ok());
  EXPECT_NE(idx.status().message().find("no_such_analyzer"), std::string::npos) << idx.status();
}

TEST(Creation, StoresTheMappingAndRegistersTheStatistics) {
  auto m = mapping::NewIndexMapping();
  // Taken before the move, which leaves m empty.
  const std::string wantJSON = m->ToJSONString();
  auto idx = NewMemOnly(std::move(m));
  ASSERT_TRUE(idx.ok()) << idx.status();
  auto stored = (*idx)->GetInternal("_mapping");
  ASSERT_TRUE(stored.ok()) << stored.status();
  // An ok result with an empty optional would mean that the read worked but the key is missing.
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ(**stored, wantJSON);

  EXPECT_EQ((*idx)->Name(), "");
  (*idx)->SetName("facade_stats_test");
  // SetName on an open index must list its statistics under the new name. Comparing addresses
  // proves that the entry is this index's own record.
  EXPECT_EQ(indexStats().Find("facade_stats_test").get(), &(*idx)->Stats());
  ASSERT_TRUE((*idx)->Search(matchRequest("x")).ok());
  EXPECT_EQ((*idx)->Stats().Searches(), 1u);
  EXPECT_EQ((*idx)->StatsMap()["searches"], 1u);
  ASSERT_TRUE((*idx)->Close().ok());
  // The index object still exists here, so it is Close, not the destructor, that removed the
  // entry.
  EXPECT_EQ(indexStats().Find("facade_stats_test"), nullptr);
}

TEST(IndexDocument, EmptyIDFailsAndChangesNothing) {
  auto idx = newIndex();
  Status err = idx->IndexDocument("", mapping::Value("hello"));
  EXPECT_TRUE(err.Is(ErrorEmptyID()));
  EXPECT_EQ(err.message(), "document ID cannot be empty");
  EXPECT_EQ(*idx->DocCount(), 0u);
  // A zero count alone would not reveal terms written for the refused document, so a search looks
  // for them.
  auto r = idx->Search(matchRequest("hello"));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Total, 0u);
}

TEST(IndexDocument, SameIDReplacesAndStoresTheText) {
  auto idx = newIndex();
  ASSERT_TRUE(idx->IndexDocument("d", mapping::Value("old words")).ok());
  ASSERT_TRUE(idx->IndexDocument("d", mapping::Value("new text")).ok());
  EXPECT_EQ(*idx->DocCount(), 1u);
  // A hit here would mean that terms of the first version outlived its replacement.
  EXPECT_EQ(idx->Search(matchRequest("old"))->Total, 0u);
  EXPECT_EQ(hitIDs(*idx->Search(matchRequest("new"))), std::vector<std::string>{"d"});
  auto doc = idx->Document("d");
  ASSERT_TRUE(doc.ok()) << doc.status();
  ASSERT_NE(*doc, nullptr);
  ASSERT_EQ((*doc)->Fields.size(), 1u);
  EXPECT_EQ((*doc)->Fields[0]->Value(), "new text");
  // An unknown ID gives an ok result holding null, not an error.
  EXPECT_EQ(*idx->Document("absent"), nullptr);
}

TEST(Search, EmptyIndexGivesNoHitsAndOneSuccessfulIndex) {
  auto idx = newIndex();
  auto r = idx->Search(matchRequest("anything at all"));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_TRUE(r->Hits.empty());
  EXPECT_EQ(r->Total, 0u);
  EXPECT_EQ(r->MaxScore, 0);
  EXPECT_EQ(r->Status.Total, 1);
  EXPECT_EQ(r->Status.Successful, 1);
  EXPECT_EQ(r->Status.Failed, 0);
}

TEST(Search, SizeLimitsHitsButNotTotalAndHitsComeBestFirst) {
  auto idx = newIndex();
  idx->SetName("twenty_five");
  for (int i = 0; i < 25; ++i) {
    // Longer texts get lower norms, so scores differ.
    std::string text = "needle";
    // i % 7 gives seven text lengths: doc00 is "needle" alone and doc06 adds hay0 to hay5. doc07
    // starts again with the text of doc00.
    for (int k = 0; k < i % 7; ++k) text += " hay" + std::to_string(k);
    ASSERT_TRUE(idx->IndexDocument(fmt::format("doc{:02}", i), mapping::Value(text)).ok());
  }
  ASSERT_TRUE(idx->IndexDocument("other", mapping::Value("nothing here")).ok());
  for (int from : {0, 3}) {
    SCOPED_TRACE(from);
    SearchRequest req = matchRequest("needle");
    req.From = from;
    auto r = idx->Search(req);
    ASSERT_TRUE(r.ok()) << r.status();
    // Skipping 3 of the 25 matches leaves 22, still enough for a full page of 10. Total stays at
    // 25 and leaves out "other".
    ASSERT_EQ(r->Hits.size(), 10u);
    EXPECT_EQ(r->Total, 25u);
    // Not strictly falling, because identical texts such as those of doc00 and doc07 can tie.
    for (size_t i = 1; i < r->Hits.size(); ++i) EXPECT_GE(r->Hits[i - 1].Score, r->Hits[i].Score);
    for (const auto& h : r->Hits) EXPECT_EQ(h.Index, "twenty_five");
    // MaxScore belongs to the whole result, and the first hit of a page that starts at 3 need not
    // have it.
    if (from == 0) {
      EXPECT_EQ(r->MaxScore, r->Hits[0].Score);
    }
  }
}

TEST(Search, ClosedIndexRefusesEveryOperation) {
  auto idx = newIndex();
  ASSERT_TRUE(idx->IndexDocument("a", mapping::Value("hello")).ok());
  ASSERT_TRUE(idx->Close().ok());
  EXPECT_TRUE(idx->Close().ok());
  auto r = idx->Search(matchRequest("hello"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "index is closed");
  EXPECT_TRUE(r.status().Is(ErrorIndexClosed()));
  EXPECT_TRUE(idx->IndexDocument("b", mapping::Value("x")).Is(ErrorIndexClosed()));
  EXPECT_TRUE(idx->DocCount().status().Is(ErrorIndexClosed()));
  EXPECT_TRUE(idx->Document("a").status().Is(ErrorIndexClosed()));
  EXPECT_TRUE(idx->SetInternal("k", "v").Is(ErrorIndexClosed()));
}

TEST(Search, ContextCallbacksSeeTheEstimateAndMayAbort) {
  auto idx = newIndex();
  ASSERT_TRUE(idx->IndexDocument("a", mapping::Value("hello")).ok());
  uint64_t started = 0, ended = 0;
  search::SearchQueryStartCallback start = [&](uint64_t size) {
    started = size;
    return Status();
  };
  search::SearchQueryEndCallback end = [&](uint64_t size) { ended = size; };
  search::Context ctx = search::Context::Background()
                            .WithValue(std::string(search::kSearchQueryStartCallbackKey), start)
                            .WithValue(std::string(search::kSearchQueryEndCallbackKey), end);
  auto r = idx->SearchInContext(ctx, matchRequest("hello"));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Total, 1u);
  EXPECT_GT(started, 0u);
  // Both callbacks get the same size, so a caller can give back at the end exactly what it
  // reserved at the start.
  EXPECT_EQ(ended, started);

  // An error from the start callback stops the search and comes back with its message unchanged.
  search::SearchQueryStartCallback refuse = [](uint64_t) {
    return Status::Error("over the memory budget");
  };
  auto refused =
      idx->SearchInContext(search::Context::Background().WithValue(
                               std::string(search::kSearchQueryStartCallbackKey), refuse),
                           matchRequest("hello"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "over the memory budget");

  // Cancelled before the search starts, so the outcome does not depend on timing.
  search::Context cancelled = search::Context::Background().WithCancel();
  cancelled.Cancel();
  auto c = idx->SearchInContext(cancelled, matchRequest("hello"));
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.status().Is(search::ErrContextCanceled()));
}

TEST(Search, ResultOwnsItsHitsWithExplanationsAndFields) {
  auto idx = newIndex();
  ASSERT_TRUE(idx->IndexDocument("a", mapping::Value("hello world")).ok());
  ASSERT_TRUE(idx->IndexDocument("b", mapping::Value("hello there friend")).ok());
  SearchRequest req = matchRequest("hello");
  req.Explain = true;
  req.Fields = {"*"};
  auto r = idx->Search(req);
  ASSERT_TRUE(r.ok()) << r.status();
  // The searcher, collector and pool are gone: the hits must stand on their own.
  SearchResult kept = std::move(*r);
  ASSERT_EQ(kept.Hits.size(), 2u);
  EXPECT_EQ(kept.Hits[0].ID, "a");  // shorter text, higher norm
  ASSERT_NE(kept.Hits[0].Expl, nullptr);
  EXPECT_DOUBLE_EQ(kept.Hits[0].Expl->Value, kept.Hits[0].Score);
  // The document was a bare string with no field name, so "*" returns it under the empty name.
  ASSERT_EQ(kept.Hits[0].Fields.count(""), 1u);
  EXPECT_EQ(kept.Hits[0].Fields.at(""), "hello world");
  auto json = kept.ToJSON();
  ASSERT_TRUE(json.ok()) << json.status();
  EXPECT_EQ((*json)["hits"][1]["id"], "b");
}

TEST(Search, HighlightWithoutHighlighterFails) {
  auto idx = newIndex();
  ASSERT_TRUE(idx->IndexDocument("a", mapping::Value("hello")).ok());
  SearchRequest req = matchRequest("hello");
  // Nothing is set in this request, yet the error names html, the configuration's
  // DefaultHighlighter. The test holds as long as nothing linked into it registers a highlighter
  // of that name.
  req.Highlight = HighlightRequest{};
  auto r = idx->Search(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "no highlighter named `html` registered");
}

TEST(Search, SlowSearchesAreLoggedToTheFacadeLog) {
  auto idx = newIndex();
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  SetSlowSearchLogThreshold(std::chrono::nanoseconds(1));
  auto r = idx->Search(matchRequest("hello"));
  // Both settings are put back before the first ASSERT. A failed ASSERT returns at once, which
  // would leave the sink holding a reference to the destroyed lines vector.
  SetSlowSearchLogThreshold(std::chrono::nanoseconds(0));
  SetLogSink(nullptr);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("slow search took ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(R"("match":"hello")"), std::string::npos) << lines[0];
}

// Indexing and searching from many threads at once; every search sees a consistent snapshot.
TEST(Concurrency, IndexAndSearchAtOnce) {
  auto idx = newIndex();
  constexpr int kWriters = 4, kReaders = 4, kDocs = 30;
  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the threads run. The rest is shared
    // by reference and outlives them, as they are joined below.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kDocs; ++i) {
        if (!idx->IndexDocument(fmt::format("w{}-{}", w, i), mapping::Value("shared word")).ok())
          failures.fetch_add(1);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto res = idx->Search(matchRequest("shared"));
        // Readers run while documents arrive, so Total may be anything from 0 to 4 * 30 = 120.
        if (!res.ok() || res->Hits.size() > 10 || res->Total > kWriters * kDocs)
          failures.fetch_add(1);
      }
    });
  }
  // Destroying a jthread joins it, so the exact checks below run after all writers have finished.
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*idx->DocCount(), static_cast<uint64_t>(kWriters * kDocs));
  EXPECT_EQ(idx->Search(matchRequest("shared"))->Total, static_cast<uint64_t>(kWriters * kDocs));
}

}  // namespace
}  // namespace trovel
