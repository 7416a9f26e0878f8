// The index type "upside_down": an inverted index kept as rows in an ordered key-value store.
// This is its writer side; index_reader.h is the snapshot reader it hands out.
//
// Any number of threads may call Update at once. Each document is analysed on the shared
// analysis queue outside every lock of the index; the write phase (back index lookup, row split,
// one store batch) then runs under writeMutex_, one document at a time, so two updates of one ID
// never interleave. Readers never take writeMutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/index/analysis_queue.h"
#include "trovel/index/field_cache.h"
#include "trovel/index/inverted_index.h"
#include "trovel/index/store/kvstore.h"
#include "trovel/index/upsidedown/batch.h"
#include "trovel/index/upsidedown/row_buffer.h"
#include "trovel/index/upsidedown/rows.h"
#include "trovel/index/upsidedown/segment.h"

namespace trovel::index::upsidedown {

inline constexpr std::string_view kName = "upside_down";

class IndexReader;
class SegmentLoad;
struct ChunkPostings;

// Keeps dictionary counts: operands are signed 64-bit deltas, 8 bytes little-endian (two's
// complement) at the start of each operand; a count never goes below 0. Stateless, so any
// thread may call it.
class upsideDownMerge final : public store::MergeOperator {
 public:
  std::optional<std::string> FullMerge(std::string_view key,
                                       std::optional<std::string_view> existingValue,
                                       const std::vector<std::string>& operands) const override;
  std::optional<std::string> PartialMerge(std::string_view key, std::string_view leftOperand,
                                          std::string_view rightOperand) const override;
  std::string Name() const override { return "upsideDownMerge"; }
};

// Statistics counters, changed only by relaxed atomic additions; durations in nanoseconds.
struct indexStat {
  std::atomic<uint64_t> updates{0};
  std::atomic<uint64_t> deletes{0};
  std::atomic<uint64_t> batches{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<uint64_t> analysisTime{0};
  std::atomic<uint64_t> indexTime{0};
  std::atomic<uint64_t> termSearchersStarted{0};
  std::atomic<uint64_t> termSearchersFinished{0};
  std::atomic<uint64_t> numPlainTextBytesIndexed{0};

  static void add(std::atomic<uint64_t>& c, uint64_t n) {
    c.fetch_add(n, std::memory_order_relaxed);
  }
  // Nanoseconds from `start` to now.
  static uint64_t nanosSince(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  }

  // {"updates": ..., "deletes": ..., "batches": ..., "errors": ..., "analysis_time": ...,
  //  "index_time": ..., "term_searchers_started": ..., "term_searchers_finished": ...,
  //  "num_plain_text_bytes_indexed": ...}
  ConfigMap statsMap() const;
  std::string MarshalJSON() const { return statsMap().dump(); }
};

class UpsideDownCouch final : public InvertedIndex {
 public:
  // Borrows `analysisQueue` (which must outlive the index); null analyses on the caller's
  // thread. Nothing is opened yet. Beside the store's own settings, `storeConfig` may say
  // "group_maxima": true, for a read segment that keeps each posting group's greatest impact
  // (searches wanting only their best hits then pass over groups that cannot hold one).
  UpsideDownCouch(std::string storeName, ConfigMap storeConfig, AnalysisQueue* analysisQueue);
  ~UpsideDownCouch() override;

  Result<AnalysisResult> Analyze(document::Document& doc) override;
  // Analyze for a load into a segment: what the term frequency, back index and stored rows
  // would hold goes into `into` as document `docInChunk` of its chunk instead, and only the
  // field rows are returned.
  Result<AnalysisResult> AnalyzeInto(document::Document& doc, ChunkPostings& into,
                                     uint32_t docInChunk);
  Result<void> Close() override;
  // Errors: "unknown storage type"; the store's own; "incompatible version, 7 is supported".
  Status Open() override;
  // A segment reader while the index is as the last bulk load left it, else a row reader.
  // Errors: "error opening store reader: <the store's error>".
  Result<std::unique_ptr<index::IndexReader>> Reader() override;
  // The row reader, whether or not a segment serves Reader: the reference the segment is held
  // to. Puts the rows only the segment holds in place first (see segment_load.h).
  Result<std::unique_ptr<upsidedown::IndexReader>> RowReader();
  Status SetInternal(std::string_view key, std::string_view value) override;
  ConfigMap StatsMap() const override { return stats_.statsMap(); }
  Status Update(document::Document& doc) override;
  // The analysis workers make and analyse the documents, a chunk per hand-over, while this
  // thread writes the chunks in order, one store batch per chunk (holding writeMutex_ for the
  // whole call, so no other write interleaves). Each document's rows are split against the back
  // index row its ID has at that point of the list, which for an ID seen earlier in the call may
  // still be in the pending batch; IDs that cannot exist yet (a fresh index, an ID not seen
  // before) skip the store lookup. A failed batch fails every document of its chunk.
  // Into an empty index, the postings go into a segment (segment_load.h) that serves readers
  // made after the call; a reader made during the call sees the documents written so far but
  // none of their postings.
  std::vector<Status> UpdateBulk(size_t count, const DocumentMaker& make) override;

  // Writes an analysed document: splits its rows against the old back index row (null for a
  // new document) and applies one batch. REQUIRES: writeMutex_ held.
  Status UpdateWithAnalysis(const document::Document& doc, AnalysisResult& result,
                            const BackIndexRow* backIndexRow);

  FieldCache& fieldCache() { return fieldCache_; }
  indexStat& stats() { return stats_; }
  uint64_t DocCount() const {
    std::shared_lock lock(m_);
    return docCount_;
  }

 private:
  // Analyze, or AnalyzeInto when `into` is set.
  Result<AnalysisResult> analyze(document::Document& doc, ChunkPostings* into);
  // A snapshot of the store, its error prefixed.
  Result<std::unique_ptr<store::KVReader>> storeReader();
  // REQUIRES: m_ held (shared is enough).
  Result<std::unique_ptr<upsidedown::IndexReader>> rowReaderLocked();
  // Stops the segment serving new readers; a write calls it before it changes the store.
  void dropSegment();
  // Builds the segment from the store as it stands. REQUIRES: writeMutex_ held.
  void buildSegment();
  // Writes the term frequency and dictionary rows that only the segment holds, if any, so the
  // rows are the whole index again. REQUIRES: writeMutex_ held.
  Status materializeRows();
  // The rows of a load whose segment could not be built. REQUIRES: writeMutex_ held.
  Status writeLoadRows(SegmentLoad& load);

  // The field index of `name`, appending a field row when the name is new.
  // Set on a thread analysing a chunk of a bulk load for the workers: called before a field
  // is first named, it waits until the chunks before are analysed, so that fields are numbered
  // in document order whichever worker meets them first.
  static thread_local const std::function<void()>* beforeNewField_;
  Result<uint16_t> fieldIndexOrNewRow(std::string_view name,
                                      std::vector<std::unique_ptr<IndexRow>>& rows);

  uint8_t version_ = kVersion;
  std::string storeName_;
  ConfigMap storeConfig_;
  bool groupMaxima_;
  upsideDownMerge merge_;
  std::unique_ptr<store::KVStore> store_;
  FieldCache fieldCache_;
  AnalysisQueue* analysisQueue_;
  indexStat stats_;

  mutable std::shared_mutex m_;  // guards docCount_ and segment_
  uint64_t docCount_ = 0;
  // The read side of the index while nothing was written since the last bulk load; null
  // otherwise. Readers share it.
  std::shared_ptr<const Segment> segment_;

  // Serialises every write: Open, the write phase of Update, SetInternal.
  std::mutex writeMutex_;
  // Whether the store holds every row; false while a segment from a load holds the term
  // frequency and dictionary rows. Guarded by writeMutex_.
  bool rowsComplete_ = true;
};

// A new, unopened index.
Result<std::unique_ptr<InvertedIndex>> NewUpsideDownCouch(const std::string& storeName,
                                                          const ConfigMap& storeConfig,
                                                          AnalysisQueue* analysisQueue);

// Registers NewUpsideDownCouch under "upside_down". Called once, from start-up code.
void Register();

}  // namespace trovel::index::upsidedown
