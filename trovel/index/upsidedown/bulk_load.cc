// UpsideDownCouch::UpdateBulk: the analysis workers make and analyse chunks of documents while
// the calling thread writes them in list order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "trovel/document/document.h"
#include "trovel/index/upsidedown/segment_load.h"
#include "trovel/index/upsidedown/upside_down.h"

namespace trovel::index::upsidedown {

namespace {

using StringSet =
    std::unordered_set<std::string, analysis::detail::StringHash, analysis::detail::StringEq>;

}  // namespace

namespace {

// Documents per hand-over to an analysis worker, and so per store batch of a bulk load. The
// documents of the chunks in flight are in memory at once: at 16 a load's peak is 0.3-0.7 MB
// lower than at 32, for the same build time.
constexpr size_t kBulkChunk = 16;
// Chunks analysed ahead of the writer at most; bounds the memory of pending results. Three times
// the four analysis workers, so that the workers done with theirs need not wait while the writer
// waits for the oldest or analyses one itself.
constexpr std::ptrdiff_t kBulkChunksAhead = 12;

// Which leading chunks of a bulk load are analysed: workers analyse chunks side by side, and a
// chunk about to name a field no chunk has named yet waits for every chunk before it, so that
// fields are numbered in document order, as Update in turn numbers them. The feeder hands the
// chunks over in order, so the earliest chunk not analysed is always being analysed, and it
// never waits.
class ChunksAnalysed {
 public:
  explicit ChunksAnalysed(size_t chunks) : done_(chunks, false) {}
  void Done(size_t chunk) {
    {
      std::scoped_lock l(mu_);
      done_[chunk] = true;
      while (prefix_ < done_.size() && done_[prefix_]) ++prefix_;
    }
    cv_.notify_all();
  }
  void WaitForThoseBefore(size_t chunk) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return prefix_ >= chunk; });
  }

 private:
  std::mutex mu_;  // guards done_ and prefix_
  std::condition_variable cv_;
  std::vector<bool> done_;
  size_t prefix_ = 0;  // the chunks before it are all analysed
};

// One chunk of a bulk load: documents [begin, end), made and analysed by one worker (run).
struct BulkChunk final : AnalysisWork {
  void Run() override { run(); }

  size_t begin = 0;
  size_t end = 0;
  std::vector<document::Document> docs;
  std::vector<Result<AnalysisResult>> results;
  // The chunk's batch laid out by the worker, for when every document of it turns out new: the
  // rows of the documents that analysed, as adds, in key order. Unset when the chunk repeats an
  // ID or the layout failed.
  bool prepared = false;
  std::string buf;
  std::vector<LaidOp> laid;
  // The postings of a load into a segment, and whether gathering them succeeded.
  ChunkPostings postings;
  Status postingsStatus;
  std::function<void()> run;
  std::latch done{1};
  // The thread that made and analysed the chunk, and so allocated nearly all of its memory.
  std::thread::id analysedBy;
};

// Lays out the chunk's batch as if no document of it had a back index row (for a chunk
// analysed for a segment, whose results hold only field rows, the batch of those).
void prepareChunk(BulkChunk& ch) {
  std::vector<BatchOp> ops;
  StringSet ids;
  ids.reserve(ch.results.size());
  for (size_t j = 0; j < ch.results.size(); ++j) {
    if (!ch.results[j])
      continue;
    if (!ids.insert(ch.docs[j].ID).second)
      return;
    for (const auto& row : ch.results[j]->Rows) {
      ops.push_back({static_cast<const UpsideDownCouchRow*>(row.get()), BatchOp::Type::kAdd});
    }
  }
  const BatchPlan plan = planBatch(ops);
  ch.buf.assign(static_cast<size_t>(std::max<int64_t>(plan.options.TotalBytes, 0)), '\0');
  ch.prepared = layOutBatch(ops, plan, ch.buf, true, ch.laid).ok();
}

}  // namespace

std::vector<Status> UpsideDownCouch::UpdateBulk(size_t count, const DocumentMaker& make) {
  std::vector<Status> outcomes(count);
  if (count == 0)
    return outcomes;
  const size_t numChunks = (count + kBulkChunk - 1) / kBulkChunk;
  // Read without writeMutex_ to let the workers lay batches out ahead; the writer checks it
  // again under the lock before using one.
  const bool prepareBatches = DocCount() == 0;
  // Likewise: a load into an empty index goes into a segment, its workers gathering postings.
  const bool segmentHint = prepareBatches;
  // Written chunks wait here to be freed by the thread that analysed them: freeing thousands of
  // small blocks of another thread's malloc arena contends with that thread's own allocations.
  std::mutex retiredMu;  // guards retired
  std::vector<std::unique_ptr<BulkChunk>> retired;
  const auto freeRetired = [&retiredMu, &retired] {
    const std::thread::id me = std::this_thread::get_id();
    std::vector<std::unique_ptr<BulkChunk>> mine;
    {
      std::scoped_lock l(retiredMu);
      for (auto& r : retired) {
        if (r->analysedBy == me)
          mine.push_back(std::move(r));
      }
      std::erase(retired, nullptr);
    }
    // `mine` frees them here, outside the lock.
  };
  ChunksAnalysed analysed(numChunks);
  std::vector<std::unique_ptr<BulkChunk>> chunks(numChunks);
  for (size_t c = 0; c < numChunks; ++c) {
    auto chunk = std::make_unique<BulkChunk>();
    BulkChunk* ch = chunk.get();
    ch->begin = c * kBulkChunk;
    ch->end = std::min(count, ch->begin + kBulkChunk);
    ch->run = [this, ch, c, &make, &freeRetired, &analysed, prepareBatches, segmentHint] {
      freeRetired();
      ch->analysedBy = std::this_thread::get_id();
      const std::function<void()> waitForEarlier = [&analysed, c] {
        analysed.WaitForThoseBefore(c);
      };
      if (analysisQueue_ != nullptr)
        beforeNewField_ = &waitForEarlier;
      const auto start = std::chrono::steady_clock::now();
      ch->docs.reserve(ch->end - ch->begin);
      ch->results.reserve(ch->end - ch->begin);
      for (size_t k = ch->begin; k < ch->end; ++k) {
        document::Document& doc = ch->docs.emplace_back(std::string());
        Status st = make(k, doc);
        if (!st.ok())
          ch->results.emplace_back(std::move(st));
        else if (segmentHint)
          ch->results.push_back(
              AnalyzeInto(doc, ch->postings, static_cast<uint32_t>(k - ch->begin)));
        else
          ch->results.push_back(Analyze(doc));
      }
      ch->postingsStatus = ch->postings.failed;
      if (prepareBatches)
        prepareChunk(*ch);
      indexStat::add(stats_.analysisTime, indexStat::nanosSince(start));
      beforeNewField_ = nullptr;
      analysed.Done(c);
      ch->done.count_down();
    };
    chunks[c] = std::move(chunk);
  }

  // The feeder hands the chunks to the workers in order, at most kBulkChunksAhead ahead of the
  // writer below, which takes the next one itself when it would wait; without a queue the writer
  // analyses each chunk itself.
  std::counting_semaphore<> ahead(kBulkChunksAhead);
  const auto retire = [&](std::unique_ptr<BulkChunk>& ch) {
    if (analysisQueue_ == nullptr || ch->analysedBy == std::this_thread::get_id()) {
      ch.reset();
    } else {
      std::scoped_lock l(retiredMu);
      retired.push_back(std::move(ch));
    }
    ahead.release();
  };
  // The next chunk no one has taken: the feeder's to hand over, or the writer's to analyse
  // itself while the chunk it writes next is not ready.
  std::atomic<size_t> nextChunk{0};
  std::jthread feeder;
  if (analysisQueue_ != nullptr) {
    feeder = std::jthread([&] {
      for (;;) {
        ahead.acquire();
        const size_t c = nextChunk.fetch_add(1);
        if (c >= numChunks) {
          ahead.release();
          break;
        }
        auto& ch = chunks[c];
        if (!analysisQueue_->Queue(ch.get())) {
          ch->results.clear();
          for (size_t k = ch->begin; k < ch->end; ++k)
            ch->results.emplace_back(Status::Error("analysis queue is closed"));
          analysed.Done(c);
          ch->done.count_down();
        }
      }
    });
  }

  std::scoped_lock lock(writeMutex_);
  Status materialized = materializeRows();
  dropSegment();
  // With no document in the index when the load starts, only an ID met earlier in the load can
  // have a back index row.
  const bool storeHadDocs = DocCount() > 0;
  // The term frequency and dictionary rows go into the segment, the other rows into the store.
  const bool toSegment = segmentHint && !storeHadDocs && materialized.ok();
  SegmentLoad segmentLoad(groupMaxima_);
  // The documents of a chunk written with success, for segmentLoad.
  std::vector<uint32_t> loadedDocs;
  std::vector<std::string_view> loadedIDs;
  const auto gather = [&](BulkChunk& ch, const std::vector<size_t>& ks) {
    loadedDocs.clear();
    loadedIDs.clear();
    for (size_t k : ks) {
      loadedDocs.push_back(static_cast<uint32_t>(k - ch.begin));
      loadedIDs.push_back(ch.docs[k - ch.begin].ID);
    }
    segmentLoad.Add(ch.postings, static_cast<uint32_t>(ch.begin), loadedDocs, loadedIDs);
  };
  // IDs met so far, as bits picked by their hash: a clear bit proves an ID new, a set one only
  // costs a store lookup, so a few bits per document do and no ID is copied.
  std::vector<bool> seenBits(std::bit_ceil(std::max<size_t>(count, 1) * 32));
  const size_t seenMask = seenBits.size() - 1;
  const analysis::detail::StringHash hashID;
  const auto seenBit = [&](std::string_view id) { return seenBits[hashID(id) & seenMask]; };

  // The store is folded into its read layout now and then during the load, each time the
  // documents written since the last fold reach a quarter of those before it: the tree of
  // fresh rows, which costs several times a folded row, stays small, and the folds together
  // copy each row a few times at most.
  constexpr uint64_t kMinDocsBetweenFolds = 4096;
  uint64_t docsFolded = 0;
  uint64_t docsSinceFold = 0;
  for (auto& chunkPtr : chunks) {
    BulkChunk& ch = *chunkPtr;
    if (docsSinceFold >= std::max(kMinDocsBetweenFolds, docsFolded / 4)) {
      store_->Optimize();
      docsFolded += docsSinceFold;
      docsSinceFold = 0;
    }
    if (analysisQueue_ == nullptr)
      ch.run();
    // Waiting would leave a core idle: the writer analyses the next chunk no one has taken, as
    // long as no more than kBulkChunksAhead are in flight.
    while (!ch.done.try_wait()) {
      if (!ahead.try_acquire()) {
        ch.done.wait();
        break;
      }
      const size_t c = nextChunk.fetch_add(1);
      if (c >= numChunks) {
        ahead.release();
        ch.done.wait();
        break;
      }
      chunks[c]->run();
    }
    // The worker has filled the chunk; only now may this thread read it.
    if (!materialized.ok() || (toSegment && !ch.postingsStatus.ok())) {
      const Status& why = materialized.ok() ? ch.postingsStatus : materialized;
      for (size_t k = ch.begin; k < ch.end; ++k) outcomes[k] = why;
      indexStat::add(stats_.errors, ch.end - ch.begin);
      retire(chunkPtr);
      continue;
    }
    // A chunk analysed for a segment lacks the rows the rows path needs: analysed again.
    if (segmentHint && !toSegment) {
      ch.prepared = false;
      for (size_t j = 0; j < ch.results.size(); ++j) {
        if (ch.results[j])
          ch.results[j] = Analyze(ch.docs[j]);
      }
    }
    docsSinceFold += ch.docs.size();
    const auto start = std::chrono::steady_clock::now();
    std::vector<size_t> written;  // the documents in the batch

    bool allNew = ch.prepared && !storeHadDocs;
    {
      // A set bit may be another ID's: ask the store before giving up the laid-out batch.
      std::unique_ptr<store::KVReader> probe;
      for (size_t j = 0; allNew && j < ch.results.size(); ++j) {
        const std::string& id = ch.docs[j].ID;
        if (!ch.results[j] || !seenBit(id))
          continue;
        if (toSegment) {
          // The load, not the store, holds the back index rows.
          allNew = !segmentLoad.Has(id);
          continue;
        }
        if (probe == nullptr) {
          auto r = store_->Reader();
          if (!r) {
            allNew = false;
            break;
          }
          probe = std::move(*r);
        }
        RowBuffer keyBuf(id.size() + 1);
        auto v = probe->Get(std::string_view(keyBuf.data(), BackIndexRowKeyTo(keyBuf.data(), id)));
        allNew = v && !v->has_value();
      }
      if (probe != nullptr)
        (void)probe->Close();
    }
    if (allNew) {
      Status st;
      auto w = store_->Writer();
      if (!w) {
        st = w.status();
      } else {
        std::unique_ptr<store::KVBatch> b = (*w)->NewBatch();
        st = applyLaidBatch(**w, *b, ch.laid);
        Result<void> bc = b->Close();
        Result<void> wc = (*w)->Close();
        if (st.ok())
          st = bc.status();
        if (st.ok())
          st = wc.status();
      }
      uint64_t done = 0;
      uint64_t plainBytes = 0;
      for (size_t j = 0; j < ch.results.size(); ++j) {
        const size_t k = ch.begin + j;
        if (!ch.results[j]) {
          outcomes[k] = ch.results[j].status();
          indexStat::add(stats_.errors, 1);
          continue;
        }
        seenBit(ch.docs[j].ID) = true;
        outcomes[k] = st;
        ++done;
        plainBytes += ch.docs[j].NumPlainTextBytes();
      }
      if (st.ok()) {
        std::unique_lock docLock(m_);
        docCount_ += done;
      }
      if (st.ok() && toSegment) {
        std::vector<size_t> ks;
        for (size_t j = 0; j < ch.results.size(); ++j) {
          if (ch.results[j])
            ks.push_back(ch.begin + j);
        }
        gather(ch, ks);
      }
      indexStat::add(st.ok() ? stats_.updates : stats_.errors, done);
      if (st.ok())
        indexStat::add(stats_.numPlainTextBytesIndexed, plainBytes);
      indexStat::add(stats_.indexTime, indexStat::nanosSince(start));
      retire(chunkPtr);
      continue;
    }

    Status st;
    auto kvr = store_->Reader();
    if (!kvr) {
      st = kvr.status();
      for (size_t j = 0; j < ch.results.size(); ++j) written.push_back(ch.begin + j);
    }
    // Back index rows of this chunk's documents, by ID: a later document of the same ID in the
    // chunk is split against them, as the store does not hold them yet.
    std::unordered_map<std::string_view, const BackIndexRow*> pending;
    std::deque<BackIndexRow> oldRows;
    std::vector<std::unique_ptr<UpsideDownCouchRow>> deleteRows;
    std::vector<BatchOp> ops;
    uint64_t newDocs = 0;
    uint64_t plainBytes = 0;
    for (size_t j = 0; st.ok() && j < ch.results.size(); ++j) {
      const size_t k = ch.begin + j;
      Result<AnalysisResult>& r = ch.results[j];
      if (!r) {
        outcomes[k] = r.status();
        indexStat::add(stats_.errors, 1);
        continue;
      }
      const std::string& id = ch.docs[j].ID;
      if (toSegment) {
        // Only the field rows go to the store (as Update would write them, updates when the
        // ID has an earlier version): the segment load keeps each ID's last version.
        const bool had = pending.contains(id) || (seenBit(id) && segmentLoad.Has(id));
        for (const auto& row : r->Rows)
          ops.push_back({static_cast<const UpsideDownCouchRow*>(row.get()),
                         had ? BatchOp::Type::kUpdate : BatchOp::Type::kAdd});
        pending[id] = nullptr;
        seenBit(id) = true;
        if (!had)
          ++newDocs;
        plainBytes += ch.docs[j].NumPlainTextBytes();
        written.push_back(k);
        continue;
      }
      const BackIndexRow* old = nullptr;
      if (auto p = pending.find(id); p != pending.end()) {
        old = p->second;
      } else if (storeHadDocs || seenBit(id)) {
        RowBuffer keyBuf(id.size() + 1);
        const std::string_view key(keyBuf.data(), BackIndexRowKeyTo(keyBuf.data(), id));
        auto value = (*kvr)->Get(key);
        Status gs = value.status();
        if (gs.ok() && value->has_value()) {
          auto row = NewBackIndexRowKV(key, **value);
          if (row)
            old = &oldRows.emplace_back(std::move(*row));
          else
            gs = row.status();
        }
        if (!gs.ok()) {
          outcomes[k] = gs;
          indexStat::add(stats_.errors, 1);
          continue;
        }
      }
      std::vector<const UpsideDownCouchRow*> adds, updates;
      const size_t firstDelete = deleteRows.size();
      mergeOldAndNew(old, r->Rows, adds, updates, deleteRows);
      for (const UpsideDownCouchRow* row : adds) ops.push_back({row, BatchOp::Type::kAdd});
      for (const UpsideDownCouchRow* row : updates) ops.push_back({row, BatchOp::Type::kUpdate});
      for (size_t d = firstDelete; d < deleteRows.size(); ++d)
        ops.push_back({deleteRows[d].get(), BatchOp::Type::kDelete});
      // The back index row comes last among a document's rows.
      pending[id] = static_cast<const BackIndexRow*>(r->Rows.back().get());
      seenBit(id) = true;
      if (old == nullptr)
        ++newDocs;
      plainBytes += ch.docs[j].NumPlainTextBytes();
      written.push_back(k);
    }
    if (kvr)
      (void)(*kvr)->Close();
    if (st.ok() && !ops.empty()) {
      auto w = store_->Writer();
      if (!w) {
        st = w.status();
      } else {
        st = batchOps(**w, ops, true);
        Result<void> c = (*w)->Close();
        if (st.ok())
          st = c.status();
      }
    }
    if (st.ok()) {
      if (newDocs > 0) {
        std::unique_lock docLock(m_);
        docCount_ += newDocs;
      }
      indexStat::add(stats_.updates, written.size());
      indexStat::add(stats_.numPlainTextBytesIndexed, plainBytes);
      if (toSegment)
        gather(ch, written);
    } else {
      indexStat::add(stats_.errors, written.size());
      for (size_t k : written) outcomes[k] = st;
    }
    indexStat::add(stats_.indexTime, indexStat::nanosSince(start));
    retire(chunkPtr);
  }
  // Every chunk is written: free those no worker has freed yet, so the segment is built in
  // their memory.
  if (feeder.joinable())
    feeder.join();
  retired.clear();
#ifdef __GLIBC__
  // The analysis workers' malloc arenas keep the pages of the results just freed: hand them
  // back before the segment is built beside the load's extra bytes.
  malloc_trim(0);
#endif
  // The load is over: let the store lay its entries out, and the segment take over the reads.
  if (toSegment) {
    Result<std::shared_ptr<const Segment>> seg = segmentLoad.Build(DocCount());
    if (seg) {
      store_->Optimize();
      std::unique_lock docLock(m_);
      segment_ = std::move(*seg);
      rowsComplete_ = false;
      return outcomes;
    }
    // Rows the segment cannot stand for stay rows.
    Status st = writeLoadRows(segmentLoad);
    if (!st.ok()) {
      for (Status& o : outcomes) {
        if (o.ok())
          o = st;
      }
    }
  }
  store_->Optimize();
  buildSegment();
  return outcomes;
}

}  // namespace trovel::index::upsidedown
