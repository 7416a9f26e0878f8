#include "trovel/index/upsidedown/upside_down.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <latch>
#include <semaphore>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "trovel/base/coding.h"
#include "trovel/document/document.h"
#include "trovel/index/upsidedown/index_reader.h"
#include "trovel/index/upsidedown/segment_load.h"
#include "trovel/index/upsidedown/segment_reader.h"
#include "trovel/registry/registry.h"

namespace trovel::index::upsidedown {

namespace {

constexpr size_t kRowBufferSize = 4096;

using StringSet =
    std::unordered_set<std::string, analysis::detail::StringHash, analysis::detail::StringEq>;

uint64_t nanosSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

int64_t readDelta(std::string_view operand) {
  return static_cast<int64_t>(DecodeFixed64(operand.data()));
}

void writeDelta(char* p, int64_t delta) { PutFixed64(p, static_cast<uint64_t>(delta)); }

// A pooled buffer of at least n bytes, given back on scope exit.
class RowBuffer {
 public:
  explicit RowBuffer(size_t n) : buf_(GetRowBuffer()) {
    if (buf_.size() < n)
      buf_.resize(2 * n);
  }
  ~RowBuffer() { PutRowBuffer(std::move(buf_)); }
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;

  char* data() { return buf_.data(); }
  // Makes room for n bytes (the content is not kept).
  char* reserve(size_t n) {
    if (buf_.size() < n)
      buf_.resize(2 * n);
    return buf_.data();
  }

 private:
  std::string buf_;
};

char storedType(const document::Field& f) {
  if (dynamic_cast<const document::TextField*>(&f))
    return kStoredText;
  if (dynamic_cast<const document::NumericField*>(&f))
    return kStoredNumber;
  if (dynamic_cast<const document::DateTimeField*>(&f))
    return kStoredDateTime;
  if (dynamic_cast<const document::BooleanField*>(&f))
    return kStoredBoolean;
  if (dynamic_cast<const document::CompositeField*>(&f))
    return kStoredComposite;
  return kStoredOther;
}

}  // namespace

// ---- merge operator

std::optional<std::string> upsideDownMerge::FullMerge(
    std::string_view key, std::optional<std::string_view> existingValue,
    const std::vector<std::string>& operands) const {
  if (key.size() < 3)
    return std::nullopt;
  uint64_t count = 0;
  if (existingValue) {
    auto c = dictionaryRowParseV(*existingValue);
    if (!c)
      return std::nullopt;
    count = *c;
  }
  for (const std::string& op : operands) {
    if (op.size() < 8)
      return std::nullopt;
    const int64_t delta = readDelta(op);
    if (delta < 0 && static_cast<uint64_t>(-(delta + 1)) + 1 > count)
      count = 0;
    else
      count += static_cast<uint64_t>(delta);
  }
  std::string out(kMaxVarintBytes, '\0');
  out.resize(PutUvarint(out.data(), count));
  return out;
}

std::optional<std::string> upsideDownMerge::PartialMerge(std::string_view /*key*/,
                                                         std::string_view leftOperand,
                                                         std::string_view rightOperand) const {
  if (leftOperand.size() < 8 || rightOperand.size() < 8)
    return std::nullopt;
  std::string out(8, '\0');
  writeDelta(out.data(), static_cast<int64_t>(static_cast<uint64_t>(readDelta(leftOperand)) +
                                              static_cast<uint64_t>(readDelta(rightOperand))));
  return out;
}

// ---- statistics

ConfigMap indexStat::statsMap() const {
  ConfigMap m = ConfigMap::object();
  const auto get = [](const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); };
  m["updates"] = get(updates);
  m["deletes"] = get(deletes);
  m["batches"] = get(batches);
  m["errors"] = get(errors);
  m["analysis_time"] = get(analysisTime);
  m["index_time"] = get(indexTime);
  m["term_searchers_started"] = get(termSearchersStarted);
  m["term_searchers_finished"] = get(termSearchersFinished);
  m["num_plain_text_bytes_indexed"] = get(numPlainTextBytesIndexed);
  return m;
}

// ---- row buffer pool

namespace {
std::vector<std::string>& rowBufferPool() {
  thread_local std::vector<std::string> pool;
  return pool;
}
}  // namespace

std::string GetRowBuffer() {
  auto& pool = rowBufferPool();
  if (pool.empty())
    return std::string(kRowBufferSize, '\0');
  std::string b = std::move(pool.back());
  pool.pop_back();
  return b;
}

void PutRowBuffer(std::string buf) {
  auto& pool = rowBufferPool();
  if (pool.size() < 8 && buf.size() >= kRowBufferSize)
    pool.push_back(std::move(buf));
}

// ---- the index

UpsideDownCouch::UpsideDownCouch(std::string storeName, ConfigMap storeConfig,
                                 AnalysisQueue* analysisQueue)
    : storeName_(std::move(storeName)),
      storeConfig_(std::move(storeConfig)),
      analysisQueue_(analysisQueue) {}

UpsideDownCouch::~UpsideDownCouch() = default;

Status UpsideDownCouch::Open() {
  std::scoped_lock lock(writeMutex_);
  const registry::KVStoreConstructor* ctor = registry::KVStoreConstructorByName(storeName_);
  if (ctor == nullptr)
    return Status::Error("unknown storage type");
  TROVEL_ASSIGN_OR_RETURN(store_, (*ctor)(&merge_, storeConfig_));

  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVReader> kvr, store_->Reader());
  auto versionValue = kvr->Get(std::string_view(&kVersionPrefix, 1));
  if (!versionValue) {
    (void)kvr->Close();
    return versionValue.status();
  }

  if (versionValue->has_value()) {
    // An existing index: load the field names, check the version, count the documents.
    Status st;
    {
      auto it = kvr->PrefixIterator(std::string_view(&kFieldPrefix, 1));
      for (; it->Valid(); it->Next()) {
        auto f = NewFieldRowKV(it->Key(), it->Value());
        if (!f) {
          st = f.status();
          break;
        }
        fieldCache_.AddExisting(f->name, f->index);
      }
      Result<void> c = it->Close();
      if (st.ok())
        st = c.status();
    }
    if (st.ok()) {
      auto v = NewVersionRowKV(std::string_view(&kVersionPrefix, 1), **versionValue);
      if (!v)
        st = v.status();
      else if (v->version != version_)
        st = Status::Errorf("incompatible version, {} is supported", version_);
    }
    if (!st.ok()) {
      (void)kvr->Close();
      return st;
    }
    uint64_t count = 0;
    {
      auto it = kvr->PrefixIterator(std::string_view(&kBackIndexPrefix, 1));
      for (; it->Valid(); it->Next()) ++count;
      st = it->Close().status();
    }
    {
      std::unique_lock docLock(m_);
      docCount_ = count;
    }
    Result<void> c = kvr->Close();
    return st.ok() ? c.status() : st;
  }

  // A new index: write the version row.
  TROVEL_RETURN_IF_ERROR(kvr->Close());
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVWriter> w, store_->Writer());
  VersionRow v(version_);
  Status st = batchRows(*w, {&v}, {}, {});
  Result<void> c = w->Close();
  return st.ok() ? c.status() : st;
}

Result<void> UpsideDownCouch::Close() {
  if (store_ == nullptr)
    return {};
  return store_->Close();
}

Result<std::unique_ptr<index::IndexReader>> UpsideDownCouch::Reader() {
  // The snapshot is taken under m_, so a segment seen here was not yet dropped by a write, and
  // the snapshot holds nothing written since the segment was built.
  std::shared_lock lock(m_);
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<upsidedown::IndexReader> rows, rowReaderLocked());
  if (segment_ == nullptr)
    return std::unique_ptr<index::IndexReader>(std::move(rows));
  return std::unique_ptr<index::IndexReader>(
      std::make_unique<SegmentReader>(this, segment_, std::move(rows)));
}

Result<std::unique_ptr<upsidedown::IndexReader>> UpsideDownCouch::RowReader() {
  std::scoped_lock write(writeMutex_);
  TROVEL_RETURN_IF_ERROR(materializeRows());
  std::shared_lock lock(m_);
  return rowReaderLocked();
}

Status UpsideDownCouch::materializeRows() {
  if (rowsComplete_)
    return Status();
  std::shared_ptr<const Segment> seg;
  {
    std::shared_lock lock(m_);
    seg = segment_;
  }
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVWriter> w, store_->Writer());
  std::unique_ptr<store::KVBatch> b = w->NewBatch();
  Status st = WriteSegmentRows(*seg, *b);
  if (st.ok())
    st = w->ExecuteBatch(*b);
  (void)b->Close();
  Result<void> c = w->Close();
  if (st.ok())
    st = c.status();
  if (!st.ok())
    return st;
  store_->Optimize();
  rowsComplete_ = true;
  return Status();
}

Status UpsideDownCouch::writeLoadRows(SegmentLoad& load) {
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVWriter> w, store_->Writer());
  std::unique_ptr<store::KVBatch> b = w->NewBatch();
  Status st = load.WriteRows(*b);
  if (st.ok())
    st = w->ExecuteBatch(*b);
  (void)b->Close();
  Result<void> c = w->Close();
  return st.ok() ? c.status() : st;
}

Result<std::unique_ptr<upsidedown::IndexReader>> UpsideDownCouch::rowReaderLocked() {
  auto kvr = store_->Reader();
  if (!kvr)
    return Status::WithCause("error opening store reader: " + kvr.status().message(), kvr.status());
  return std::make_unique<upsidedown::IndexReader>(this, std::move(*kvr), docCount_);
}

void UpsideDownCouch::dropSegment() {
  std::unique_lock lock(m_);
  segment_.reset();
}

void UpsideDownCouch::buildSegment() {
  auto kvr = store_->Reader();
  if (!kvr)
    return;
  Result<std::shared_ptr<const Segment>> seg = Segment::Build(**kvr);
  (void)(*kvr)->Close();
  std::unique_lock lock(m_);
  // Only a segment that numbers exactly the documents the index counts stands in for the rows.
  if (seg && (*seg)->DocCount() == docCount_)
    segment_ = std::move(*seg);
}

Status UpsideDownCouch::SetInternal(std::string_view key, std::string_view value) {
  std::scoped_lock lock(writeMutex_);
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVWriter> w, store_->Writer());
  std::unique_ptr<store::KVBatch> b = w->NewBatch();
  std::string k;
  k.reserve(key.size() + 1);
  k += kInternalPrefix;
  k += key;
  b->Set(k, value);
  Status st = w->ExecuteBatch(*b);
  (void)b->Close();
  Result<void> c = w->Close();
  return st.ok() ? c.status() : st;
}

Status UpsideDownCouch::Update(document::Document& doc) {
  const auto analysisStart = std::chrono::steady_clock::now();
  Result<AnalysisResult> result = Status::Error("analysis did not run");
  if (analysisQueue_ != nullptr) {
    AnalysisReply reply;
    AnalyzeDocument work(*this, doc, reply);
    if (!analysisQueue_->Queue(&work)) {
      indexStat::add(stats_.errors, 1);
      return Status::Error("analysis queue is closed");
    }
    result = reply.Wait();
  } else {
    result = Analyze(doc);
  }
  indexStat::add(stats_.analysisTime, nanosSince(analysisStart));
  if (!result) {
    indexStat::add(stats_.errors, 1);
    return result.status();
  }

  std::scoped_lock lock(writeMutex_);
  auto kvr = store_->Reader();
  if (!kvr) {
    indexStat::add(stats_.errors, 1);
    return kvr.status();
  }
  std::optional<BackIndexRow> backIndexRow;
  {
    RowBuffer keyBuf(doc.ID.size() + 1);
    const size_t n = BackIndexRowKeyTo(keyBuf.data(), doc.ID);
    const std::string_view key(keyBuf.data(), n);
    auto value = (*kvr)->Get(key);
    Status st = value.status();
    if (st.ok() && value->has_value()) {
      auto row = NewBackIndexRowKV(key, **value);
      if (row)
        backIndexRow.emplace(std::move(*row));
      else
        st = row.status();
    }
    if (!st.ok()) {
      (void)(*kvr)->Close();
      indexStat::add(stats_.errors, 1);
      return st;
    }
  }
  TROVEL_RETURN_IF_ERROR((*kvr)->Close());
  return UpdateWithAnalysis(doc, *result, backIndexRow ? &*backIndexRow : nullptr);
}

Status UpsideDownCouch::UpdateWithAnalysis(const document::Document& doc, AnalysisResult& result,
                                           const BackIndexRow* backIndexRow) {
  const auto start = std::chrono::steady_clock::now();
  TROVEL_RETURN_IF_ERROR(materializeRows());
  dropSegment();
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVWriter> w, store_->Writer());
  std::vector<const UpsideDownCouchRow*> adds;
  std::vector<const UpsideDownCouchRow*> updates;
  std::vector<std::unique_ptr<UpsideDownCouchRow>> deleteRows;
  mergeOldAndNew(backIndexRow, result.Rows, adds, updates, deleteRows);
  std::vector<const UpsideDownCouchRow*> deletes;
  deletes.reserve(deleteRows.size());
  for (const auto& r : deleteRows) deletes.push_back(r.get());

  Status st = batchRows(*w, adds, updates, deletes);
  if (st.ok() && backIndexRow == nullptr) {
    std::unique_lock lock(m_);
    ++docCount_;
  }
  indexStat::add(stats_.indexTime, nanosSince(start));
  if (!st.ok()) {
    indexStat::add(stats_.errors, 1);
  } else {
    indexStat::add(stats_.updates, 1);
    indexStat::add(stats_.numPlainTextBytesIndexed, doc.NumPlainTextBytes());
  }
  Result<void> c = w->Close();
  return st.ok() ? c.status() : st;
}

namespace {

// Documents per hand-over to an analysis worker, and so per store batch of a bulk load.
constexpr size_t kBulkChunk = 64;
// Chunks analysed ahead of the writer at most; bounds the memory of pending results.
constexpr std::ptrdiff_t kBulkChunksAhead = 8;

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
};

// Lays out the chunk's batch as if no document of it had a back index row; without its term
// frequency rows (and so without dictionary merges) when `toSegment`.
void prepareChunk(BulkChunk& ch, bool toSegment) {
  std::vector<BatchOp> ops;
  StringSet ids;
  ids.reserve(ch.results.size());
  for (size_t j = 0; j < ch.results.size(); ++j) {
    if (!ch.results[j])
      continue;
    if (!ids.insert(ch.docs[j].ID).second)
      return;
    for (const auto& row : ch.results[j]->Rows) {
      const auto* r = static_cast<const UpsideDownCouchRow*>(row.get());
      if (!toSegment || r->Kind() != RowKind::kTermFrequency)
        ops.push_back({r, BatchOp::Type::kAdd});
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
  std::vector<std::unique_ptr<BulkChunk>> chunks(numChunks);
  for (size_t c = 0; c < numChunks; ++c) {
    auto chunk = std::make_unique<BulkChunk>();
    BulkChunk* ch = chunk.get();
    ch->begin = c * kBulkChunk;
    ch->end = std::min(count, ch->begin + kBulkChunk);
    ch->run = [this, ch, &make, prepareBatches, segmentHint] {
      const auto start = std::chrono::steady_clock::now();
      ch->docs.reserve(ch->end - ch->begin);
      ch->results.reserve(ch->end - ch->begin);
      for (size_t k = ch->begin; k < ch->end; ++k) {
        document::Document& doc = ch->docs.emplace_back(std::string());
        Status st = make(k, doc);
        if (!st.ok())
          ch->results.emplace_back(std::move(st));
        else
          ch->results.push_back(Analyze(doc));
      }
      if (segmentHint) {
        for (size_t j = 0; j < ch->results.size() && ch->postingsStatus.ok(); ++j) {
          if (ch->results[j])
            ch->postingsStatus =
                ch->postings.Collect(static_cast<uint32_t>(j), ch->results[j]->Rows);
        }
      }
      if (prepareBatches)
        prepareChunk(*ch, segmentHint);
      indexStat::add(stats_.analysisTime, nanosSince(start));
      ch->done.count_down();
    };
    chunks[c] = std::move(chunk);
  }

  // The feeder hands the chunks to the workers in order, at most kBulkChunksAhead ahead of the
  // writer below; without a queue the writer analyses each chunk itself.
  std::counting_semaphore<> ahead(kBulkChunksAhead);
  // Written chunks, freed by the feeder while it waits for room, so the writer spends no time
  // on their thousands of small frees.
  std::mutex retiredMu;  // guards retired
  std::vector<std::unique_ptr<BulkChunk>> retired;
  const auto retire = [&](std::unique_ptr<BulkChunk>& ch) {
    if (analysisQueue_ == nullptr) {
      ch.reset();
    } else {
      std::scoped_lock l(retiredMu);
      retired.push_back(std::move(ch));
    }
    ahead.release();
  };
  std::jthread feeder;
  if (analysisQueue_ != nullptr) {
    feeder = std::jthread([&] {
      for (auto& ch : chunks) {
        ahead.acquire();
        std::vector<std::unique_ptr<BulkChunk>> freed;
        {
          std::scoped_lock l(retiredMu);
          freed.swap(retired);
        }
        freed.clear();
        if (!analysisQueue_->Queue(ch.get())) {
          ch->results.clear();
          for (size_t k = ch->begin; k < ch->end; ++k)
            ch->results.emplace_back(Status::Error("analysis queue is closed"));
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
  SegmentLoad segmentLoad;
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
    ch.done.wait();
    // The worker has filled the chunk; only now may this thread read it.
    if (!materialized.ok() || (toSegment && !ch.postingsStatus.ok())) {
      const Status& why = materialized.ok() ? ch.postingsStatus : materialized;
      for (size_t k = ch.begin; k < ch.end; ++k) outcomes[k] = why;
      indexStat::add(stats_.errors, ch.end - ch.begin);
      retire(chunkPtr);
      continue;
    }
    // A batch laid out for a segment lacks the term rows the rows path needs.
    if (segmentHint && !toSegment)
      ch.prepared = false;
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
      indexStat::add(stats_.indexTime, nanosSince(start));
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
      // Into a segment, the term frequency rows (and with them the dictionary merges) are
      // left out: the segment load keeps each ID's last version.
      const auto keep = [toSegment](const UpsideDownCouchRow* row) {
        return !toSegment || row->Kind() != RowKind::kTermFrequency;
      };
      for (const UpsideDownCouchRow* row : adds) {
        if (keep(row))
          ops.push_back({row, BatchOp::Type::kAdd});
      }
      for (const UpsideDownCouchRow* row : updates) {
        if (keep(row))
          ops.push_back({row, BatchOp::Type::kUpdate});
      }
      for (size_t d = firstDelete; d < deleteRows.size(); ++d) {
        if (keep(deleteRows[d].get()))
          ops.push_back({deleteRows[d].get(), BatchOp::Type::kDelete});
      }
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
    indexStat::add(stats_.indexTime, nanosSince(start));
    retire(chunkPtr);
  }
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

Result<uint16_t> UpsideDownCouch::fieldIndexOrNewRow(std::string_view name,
                                                     std::vector<std::unique_ptr<IndexRow>>& rows) {
  TROVEL_ASSIGN_OR_RETURN(FieldLookup l, fieldCache_.FieldNamed(name, true));
  if (!l.existed)
    rows.push_back(std::make_unique<FieldRow>(l.index, std::string(name)));
  return l.index;
}

Result<AnalysisResult> UpsideDownCouch::Analyze(document::Document& doc) {
  AnalysisResult rv;
  rv.DocID = doc.ID;
  rv.Rows.reserve(100);

  // Per field index, in the order the fields were first seen.
  struct FieldState {
    uint16_t index = 0;
    std::string_view name;
    bool hasFrequencies = false;
    analysis::TokenFrequencies frequencies;
    int64_t length = 0;
    bool termVectors = false;
  };
  std::vector<FieldState> fields;
  std::vector<BackIndexStoreEntry> storeEntries;
  const auto stateOf = [&fields](uint16_t index) -> FieldState& {
    for (FieldState& s : fields) {
      if (s.index == index)
        return s;
    }
    FieldState& s = fields.emplace_back();
    s.index = index;
    return s;
  };

  const auto analyzeField = [&](document::Field& field, bool storable) -> Status {
    const std::string& name = field.Name();
    TROVEL_ASSIGN_OR_RETURN(uint16_t index, fieldIndexOrNewRow(name, rv.Rows));
    FieldState& s = stateOf(index);
    s.name = name;
    const document::IndexingOptions options = field.Options();
    if (options.IsIndexed()) {
      document::FieldAnalysis fa = field.Analyze();
      if (s.hasFrequencies) {
        s.frequencies.MergeAll(name, fa.Frequencies);
      } else {
        s.frequencies = std::move(fa.Frequencies);
        s.hasFrequencies = true;
      }
      s.length += fa.Length;
      s.termVectors = options.IncludeTermVectors();
    }
    if (storable && options.IsStored()) {
      std::span<const uint64_t> ap = field.ArrayPositions();
      std::vector<uint64_t> positions(ap.begin(), ap.end());
      rv.Rows.push_back(std::make_unique<StoredRow>(doc.ID, index, positions, storedType(field),
                                                    std::string(field.Value())));
      storeEntries.push_back(BackIndexStoreEntry{index, std::move(positions), {}});
    }
    return Status();
  };

  for (const auto& f : doc.Fields) TROVEL_RETURN_IF_ERROR(analyzeField(*f, true));
  if (!doc.CompositeFields.empty()) {
    for (const FieldState& s : fields) {
      if (!s.hasFrequencies)
        continue;
      for (const auto& c : doc.CompositeFields) c->Compose(s.name, s.length, s.frequencies);
    }
    for (const auto& c : doc.CompositeFields) TROVEL_RETURN_IF_ERROR(analyzeField(*c, false));
  }

  size_t termCount = 1;
  for (const FieldState& s : fields) termCount += s.frequencies.size();
  rv.Rows.reserve(rv.Rows.size() + termCount);

  std::vector<BackIndexTermsEntry> termsEntries;
  termsEntries.reserve(fields.size());
  for (FieldState& s : fields) {
    if (!s.hasFrequencies)
      continue;
    const float norm = static_cast<float>(1.0 / std::sqrt(static_cast<double>(s.length)));
    BackIndexTermsEntry& entry = termsEntries.emplace_back();
    entry.Field = s.index;
    entry.Terms.reserve(s.frequencies.size());
    for (const auto& [term, tf] : s.frequencies) {
      auto row = std::make_unique<TermFrequencyRow>(term, s.index, doc.ID,
                                                    static_cast<uint64_t>(tf.Frequency()), norm);
      if (s.termVectors) {
        row->hasVectors = true;
        row->vectors.reserve(tf.Locations.size());
        for (const analysis::TokenLocation* loc : tf.Locations) {
          TermVector& tv = row->vectors.emplace_back();
          tv.field = s.index;
          if (!loc->Field.empty()) {
            TROVEL_ASSIGN_OR_RETURN(tv.field, fieldIndexOrNewRow(loc->Field, rv.Rows));
          }
          tv.pos = static_cast<uint64_t>(loc->Position);
          tv.start = static_cast<uint64_t>(loc->Start);
          tv.end = static_cast<uint64_t>(loc->End);
          tv.arrayPositions.assign(loc->ArrayPositions.begin(), loc->ArrayPositions.end());
        }
      }
      rv.Rows.push_back(std::move(row));
      entry.Terms.push_back(term);
    }
  }
  rv.Rows.push_back(
      std::make_unique<BackIndexRow>(doc.ID, std::move(termsEntries), std::move(storeEntries)));
  return rv;
}

// ---- row split and batch

void mergeOldAndNew(const BackIndexRow* backIndexRow,
                    const std::vector<std::unique_ptr<IndexRow>>& rows,
                    std::vector<const UpsideDownCouchRow*>& adds,
                    std::vector<const UpsideDownCouchRow*>& updates,
                    std::vector<std::unique_ptr<UpsideDownCouchRow>>& deletes) {
  // Every row of an AnalysisResult made by UpsideDownCouch::Analyze is one of ours.
  const auto ours = [](const std::unique_ptr<IndexRow>& r) {
    return static_cast<const UpsideDownCouchRow*>(r.get());
  };
  if (backIndexRow == nullptr) {
    adds.reserve(rows.size());
    for (const auto& r : rows) adds.push_back(ours(r));
    return;
  }
  StringSet oldTerms;
  StringSet oldStored;
  {
    std::vector<std::string> keys = backIndexRow->AllTermKeys();
    oldTerms.reserve(keys.size());
    for (std::string& k : keys) oldTerms.insert(std::move(k));
    keys = backIndexRow->AllStoredKeys();
    for (std::string& k : keys) oldStored.insert(std::move(k));
  }
  RowBuffer keyBuf(kRowBufferSize);
  for (const auto& r : rows) {
    const UpsideDownCouchRow* row = ours(r);
    const RowKind kind = row->Kind();
    if (kind != RowKind::kTermFrequency && kind != RowKind::kStored) {
      updates.push_back(row);
      continue;
    }
    StringSet& old = kind == RowKind::kTermFrequency ? oldTerms : oldStored;
    char* buf = keyBuf.reserve(row->KeySize());
    auto n = row->KeyTo(std::span<char>(buf, row->KeySize()));
    auto it = n ? old.find(std::string_view(buf, *n)) : old.end();
    if (it != old.end()) {
      updates.push_back(row);
      old.erase(it);
    } else {
      adds.push_back(row);
    }
  }
  for (const std::string& k : oldTerms) {
    auto t = NewTermFrequencyRowK(k);
    if (t)
      deletes.push_back(std::make_unique<TermFrequencyRow>(std::move(*t)));
  }
  for (const std::string& k : oldStored) {
    auto s = NewStoredRowK(k);
    if (s)
      deletes.push_back(std::make_unique<StoredRow>(std::move(*s)));
  }
}

BatchPlan planBatch(std::span<const BatchOp> ops) {
  BatchPlan plan;
  char dictKey[kRowBufferSize];
  std::string bigKey;
  const auto addDelta = [&](const UpsideDownCouchRow* row, int64_t delta) {
    const auto* tfr = static_cast<const TermFrequencyRow*>(row);
    const size_t need = tfr->DictionaryRowKeySize();
    char* buf = dictKey;
    if (need > sizeof(dictKey)) {
      bigKey.resize(need);
      buf = bigKey.data();
    }
    const std::string_view key(buf, tfr->DictionaryRowKeyTo(buf));
    auto it = plan.deltas.find(key);
    if (it == plan.deltas.end())
      plan.deltas.emplace(std::string(key), delta);
    else
      it->second += delta;
  };
  int64_t opBytes = 0;
  int64_t numSets = 0;
  for (const BatchOp& op : ops) {
    const bool tf = op.row->Kind() == RowKind::kTermFrequency;
    opBytes += static_cast<int64_t>(op.row->KeySize());
    if (op.type == BatchOp::Type::kDelete) {
      if (tf)
        addDelta(op.row, -1);
      continue;
    }
    if (tf && op.type == BatchOp::Type::kAdd)
      addDelta(op.row, 1);
    opBytes += static_cast<int64_t>(op.row->ValueSize());
    ++numSets;
  }
  int64_t mergeKeyBytes = 0;
  for (const auto& [k, d] : plan.deltas) mergeKeyBytes += static_cast<int64_t>(k.size());
  const int64_t numMerges = static_cast<int64_t>(plan.deltas.size());
  plan.options.TotalBytes = opBytes + 2 * (mergeKeyBytes + 10 * numMerges);
  plan.options.NumSets = numSets;
  plan.options.NumDeletes = static_cast<int64_t>(ops.size()) - numSets;
  plan.options.NumMerges = numMerges;
  return plan;
}

Status layOutBatch(std::span<const BatchOp> ops, const BatchPlan& plan, std::string& buf,
                   bool sortByKey, std::vector<LaidOp>& laid) {
  laid.clear();
  laid.reserve(ops.size() + plan.deltas.size());
  size_t pos = 0;
  const auto room = [&]() { return std::span<char>(buf.data() + pos, buf.size() - pos); };
  for (const BatchOp& op : ops) {
    TROVEL_ASSIGN_OR_RETURN(size_t kn, op.row->KeyTo(room()));
    LaidOp& l = laid.emplace_back();
    l.key = std::string_view(buf.data() + pos, kn);
    pos += kn;
    if (op.type == BatchOp::Type::kDelete) {
      l.type = LaidOp::Type::kDelete;
      continue;
    }
    TROVEL_ASSIGN_OR_RETURN(size_t vn, op.row->ValueTo(room()));
    l.value = std::string_view(buf.data() + pos, vn);
    pos += vn;
  }
  if (sortByKey) {
    // Ops of one key keep their order, so the batch ends the same.
    std::stable_sort(laid.begin(), laid.end(),
                     [](const LaidOp& a, const LaidOp& b) { return a.key < b.key; });
  }
  for (const auto& [k, delta] : plan.deltas) {
    if (buf.size() - pos < k.size() + 10)
      return Status::Error("batch buffer too small for dictionary merges");
    char* p = buf.data() + pos;
    std::memcpy(p, k.data(), k.size());
    LaidOp& l = laid.emplace_back();
    l.type = LaidOp::Type::kMerge;
    l.key = std::string_view(p, k.size());
    p += k.size();
    writeDelta(p, delta);
    p[8] = p[9] = 0;
    l.value = std::string_view(p, 10);
    pos += k.size() + 10;
  }
  return Status();
}

Status applyLaidBatch(store::KVWriter& writer, store::KVBatch& batch,
                      std::span<const LaidOp> laid) {
  for (const LaidOp& l : laid) {
    switch (l.type) {
      case LaidOp::Type::kSet:
        batch.Set(l.key, l.value);
        break;
      case LaidOp::Type::kDelete:
        batch.Delete(l.key);
        break;
      case LaidOp::Type::kMerge:
        batch.Merge(l.key, l.value);
        break;
    }
  }
  return writer.ExecuteBatch(batch);
}

Status batchOps(store::KVWriter& writer, std::span<const BatchOp> ops, bool sortByKey) {
  const BatchPlan plan = planBatch(ops);
  TROVEL_ASSIGN_OR_RETURN(store::KVBatchEx ex, writer.NewBatchEx(plan.options));
  std::vector<LaidOp> laid;
  Status st = layOutBatch(ops, plan, ex.Buffer, sortByKey, laid);
  if (st.ok())
    st = applyLaidBatch(writer, *ex.Batch, laid);
  Result<void> c = ex.Batch->Close();
  return st.ok() ? c.status() : st;
}

Status batchRows(store::KVWriter& writer, const std::vector<const UpsideDownCouchRow*>& adds,
                 const std::vector<const UpsideDownCouchRow*>& updates,
                 const std::vector<const UpsideDownCouchRow*>& deletes) {
  std::vector<BatchOp> ops;
  ops.reserve(adds.size() + updates.size() + deletes.size());
  for (const UpsideDownCouchRow* r : adds) ops.push_back({r, BatchOp::Type::kAdd});
  for (const UpsideDownCouchRow* r : updates) ops.push_back({r, BatchOp::Type::kUpdate});
  for (const UpsideDownCouchRow* r : deletes) ops.push_back({r, BatchOp::Type::kDelete});
  return batchOps(writer, ops, false);
}

Result<std::unique_ptr<InvertedIndex>> NewUpsideDownCouch(const std::string& storeName,
                                                          const ConfigMap& storeConfig,
                                                          AnalysisQueue* analysisQueue) {
  return std::unique_ptr<InvertedIndex>(
      std::make_unique<UpsideDownCouch>(storeName, storeConfig, analysisQueue));
}

void Register() { registry::RegisterIndexType(std::string(kName), NewUpsideDownCouch); }

}  // namespace trovel::index::upsidedown
