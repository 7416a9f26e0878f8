// TopNCollector: drains a searcher and keeps the best `size` hits after skipping the `skip`
// best, by a sort order whose last tie-break is the order the hits were seen. Hits come from one
// pre-sized pool; a hit that cannot beat the best one already pushed out is rejected with one
// comparison and goes straight back. A searcher read in blocks (a score sort, nothing but ID and
// score wanted) is collected as plain entries, with hit records made for the results only. One
// collector serves one search on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/search/context.h"
#include "trovel/search/document_match.h"
#include "trovel/search/search.h"
#include "trovel/search/sort.h"

namespace trovel::search::collector {

// Hits are held in an ordered list up to this many (size + skip); a heap beyond.
inline constexpr size_t kSliceStoreMax = 10;
// The pool and store are pre-sized for at most this many hits (plus one).
inline constexpr size_t PreAllocSizeSkipCap = 1000;
// The caller's context is checked for cancellation before the first hit and every this many.
inline constexpr uint64_t CheckDoneEvery = 1024;

// Receives each prepared hit, then null at the end of the stream.
using DocumentMatchHandler = std::function<Status(DocumentMatch* hit)>;
// What a handler maker gives: the handler and whether document IDs must be loaded while
// collecting.
struct MadeDocumentMatchHandler {
  DocumentMatchHandler Handler;
  bool LoadID = false;
};
// Makes the handler of one search. A caller's Context may carry one (as this type) under
// MakeDocumentMatchHandlerKey; otherwise the top-N handler is used.
using MakeDocumentMatchHandler = std::function<Result<MadeDocumentMatchHandler>(SearchContext&)>;
inline constexpr std::string_view MakeDocumentMatchHandlerKey = "MakeDocumentMatchHandlerKey";

class TopNCollector;

// The top-N handler of ctx.Collector when that is a TopNCollector; otherwise no handler (an
// empty function), false and no error.
Result<MadeDocumentMatchHandler> MakeTopNDocumentMatchHandler(SearchContext& ctx);

class TopNCollector final : public Collector {
 public:
  TopNCollector(size_t size, size_t skip, SortOrder sort);
  TopNCollector(const TopNCollector&) = delete;
  TopNCollector& operator=(const TopNCollector&) = delete;

  // Drains `searcher` over `reader` (both borrowed for the call). Returns ctx's error when it is
  // cancelled before the first hit or at a check every CheckDoneEvery hits; any error of the
  // searcher, handler or reader ends the search with no results published.
  Status Collect(const Context& ctx, Searcher& searcher, index::IndexReader& reader) override;

  // The highest score seen (0 when none was above 0).
  double MaxScore() const override { return maxScore_; }
  // Best first; at most `size` hits. Valid as long as the collector.
  const DocumentMatchCollection& Results() const override { return results_; }
  // The results, best first, moved into records owned by the caller; Results() is empty
  // afterwards.
  std::vector<DocumentMatch> TakeResults();
  // Number of hits the searcher produced.
  uint64_t Total() const override { return total_; }

  // True when hits are kept in the heap store (size + skip above kSliceStoreMax).
  bool UsesHeapStore() const { return store_.heap; }
  // Hit records made by the last Collect's pool.
  size_t PoolRecordsMade() const { return pool_ ? pool_->Made() : 0; }

  // The top-N handler's step for one hit (null: end of stream).
  Status HandleTopN(DocumentMatch* hit);

 private:
  friend Result<std::unique_ptr<TopNCollector>> NewTopNCollectorAfter(
      size_t size, SortOrder sort, std::vector<std::string> after);

  int compare(const DocumentMatch& i, const DocumentMatch& j) const { return sort_.Compare(i, j); }
  // A held hit of the block path: no more than a hit record of a single-score sort carries.
  struct Entry {
    double score = 0;
    uint64_t hitNumber = 0;
    std::string id;
  };
  // compare() for entries.
  int compareEntries(const Entry& i, const Entry& j) const;
  // The block path's store: entries held (as store_.items holds records), the lowest one pushed
  // out and its score, and the entries free for reuse.
  struct BlockTop {
    std::vector<uint32_t> items;
    std::vector<uint32_t> free;
    bool haveLowest = false;
    uint32_t lowest = 0;
    double bar = 0;
    bool desc = true;
  };
  // HandleTopN for a hit of the block path.
  void offerEntry(BlockTop& top, double score, uint64_t hitNumber, std::string_view id);
  // Collect for a searcher read by NextBlock, when hits need only ID and score.
  Status collectBlocks(const Context& ctx, SearchContext& sctx, Searcher& searcher,
                       index::IndexReader& reader);
  Status prepareDocumentMatch(SearchContext& ctx, index::IndexReader& reader, DocumentMatch* d);
  // Finalises the results.
  Status finish(index::IndexReader& reader);

  // Held hits: best first in a list (slice), or a heap whose top is the worst.
  struct Store {
    bool heap = false;
    std::vector<DocumentMatch*> items;
  };
  // Adds `d`; when more than `limit` are then held, removes and returns the worst.
  DocumentMatch* addNotExceedingSize(DocumentMatch* d, size_t limit);
  // The held hits from position `skip` on, best first, each passed to `fixup`.
  Result<DocumentMatchCollection> finalResults(size_t skip,
                                               const std::function<Status(DocumentMatch*)>& fixup);

  size_t size_;
  size_t skip_;
  uint64_t total_ = 0;
  double maxScore_ = 0;
  SortOrder sort_;
  DocumentMatchCollection results_;
  Store store_;
  size_t backingSize_;
  bool needDocIds_ = false;
  std::vector<std::string> neededFields_;
  // Clones of the criteria when they read field values (neededFields_), else empty.
  std::vector<std::unique_ptr<SearchSort>> visitors_;
  bool singleScoreSort_ = false;
  // Whether the one criterion of a single-score sort is descending.
  bool scoreDesc_ = false;
  const std::vector<std::string>* scoreSortValues_ = &ScoreSortValues();
  DocumentMatch* lowestMatchOutsideResults_ = nullptr;
  std::unique_ptr<index::DocValueReader> dvReader_;
  std::optional<DocumentMatch> searchAfter_;
  // Owns every hit of the last Collect, those in results_ included (the block path's results
  // are in resultHits_).
  std::optional<DocumentMatchPool> pool_;
  // The block path's held hits and those pushed out, named by index, and its results' records.
  std::vector<Entry> entries_;
  std::vector<DocumentMatch> resultHits_;
};

inline std::unique_ptr<TopNCollector> NewTopNCollector(size_t size, size_t skip, SortOrder sort) {
  return std::make_unique<TopNCollector>(size, skip, std::move(sort));
}

// A collector of the `size` best hits that sort after the hit whose sort values are `after`
// (one per criterion; a score criterion's value is read as a number). Fails when `after` and
// `sort` differ in length.
Result<std::unique_ptr<TopNCollector>> NewTopNCollectorAfter(size_t size, SortOrder sort,
                                                             std::vector<std::string> after);

}  // namespace trovel::search::collector
