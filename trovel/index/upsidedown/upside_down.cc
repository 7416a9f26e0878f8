/*
 * Keeps an inverted index as rows in a pluggable key-value store, with an optional Segment that
 * can answer reads in place of those rows. Open has to succeed first, since it creates store_ and
 * loads the field names and document count. An update analyses the document into rows, reads the
 * document's old back index row, and writes the difference as one batch with merge operands for
 * the dictionary counts. writeMutex_ serialises writers while m_ guards segment_ and docCount_;
 * where both are needed, writeMutex_ is taken first. While rowsComplete_ is false the store lacks
 * rows that the segment holds, so materializeRows must run before anything that depends on them.
 */
#include "trovel/index/upsidedown/upside_down.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "trovel/base/coding.h"
#include "trovel/document/document.h"
#include "trovel/index/upsidedown/index_reader.h"
#include "trovel/index/upsidedown/segment_load.h"
#include "trovel/index/upsidedown/segment_reader.h"
#include "trovel/registry/registry.h"

namespace trovel::index::upsidedown {

namespace {

using StringSet =
    std::unordered_set<std::string, analysis::detail::StringHash, analysis::detail::StringEq>;

// Operands are fixed at eight bytes, unlike the stored count, which is a varint. The buffer at p
// must have room for all eight.
void writeDelta(char* p, int64_t delta) { PutFixed64(p, static_cast<uint64_t>(delta)); }

// Reads eight bytes without a length check, so both merge methods test the operand size before
// calling it. The cast back to signed restores negative deltas.
int64_t readDelta(std::string_view operand) {
  return static_cast<int64_t>(DecodeFixed64(operand.data()));
}

// Finds the type byte of a stored row by trying the field classes in turn; the first match wins,
// and a class not listed here falls through to kStoredOther.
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
  // Returning nullopt reports a failed merge. The same happens below for a stored count that does
  // not parse and for an operand shorter than eight bytes.
  if (key.size() < 3)
    return std::nullopt;
  // A key with no stored value starts from zero, so the first positive delta creates the count.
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
    // The count is unsigned and stops at zero instead of wrapping. With a count of 2 and deltas +3
    // and -10, the first step gives 5, then 10 > 5 sets it to 0. The magnitude is computed as
    // -(delta + 1) + 1 because negating the smallest int64_t directly would overflow.
    if (delta < 0 && static_cast<uint64_t>(-(delta + 1)) + 1 > count)
      count = 0;
    else
      count += static_cast<uint64_t>(delta);
  }
  // The buffer starts at the longest possible varint and is then cut to the bytes written: a count
  // of 300 ends up as two bytes.
  std::string out(kMaxVarintBytes, '\0');
  out.resize(PutUvarint(out.data(), count));
  return out;
}

// Folds two deltas into one without knowing the count, so the result stays a signed eight-byte
// operand and the floor at zero is left to FullMerge. Deltas 5 and -2 become 3.
std::optional<std::string> upsideDownMerge::PartialMerge(std::string_view /*key*/,
                                                         std::string_view leftOperand,
                                                         std::string_view rightOperand) const {
  if (leftOperand.size() < 8 || rightOperand.size() < 8)
    return std::nullopt;
  std::string out(8, '\0');
  // The sum is taken unsigned because signed overflow is undefined in C++, while unsigned addition
  // wraps.
  writeDelta(out.data(), static_cast<int64_t>(static_cast<uint64_t>(readDelta(leftOperand)) +
                                              static_cast<uint64_t>(readDelta(rightOperand))));
  return out;
}

// ---- statistics

ConfigMap indexStat::statsMap() const {
  // Counters are loaded one by one with relaxed ordering, so a map taken during writes can mix
  // values from slightly different moments.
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

// ---- the index

UpsideDownCouch::UpsideDownCouch(std::string storeName, ConfigMap storeConfig,
                                 AnalysisQueue* analysisQueue)
    : storeName_(std::move(storeName)),
      storeConfig_(std::move(storeConfig)),
      groupMaxima_(storeConfig_.is_object() && storeConfig_.contains("group_maxima") &&
                   storeConfig_["group_maxima"] == true),
      analysisQueue_(analysisQueue) {}

UpsideDownCouch::~UpsideDownCouch() = default;

// Treats the presence of the version row as the sign of an existing index. If it is there, the
// in-memory state is rebuilt from the store; if not, the version row is written, so that the next
// Open takes the other branch.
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
      // The numbers in the field rows are put back into the cache as they were, because other rows
      // refer to fields by number and a name given a different number would no longer match them.
      auto it = kvr->PrefixIterator(std::string_view(&kFieldPrefix, 1));
      for (; it->Valid(); it->Next()) {
        auto f = NewFieldRowKV(it->Key(), it->Value());
        if (!f) {
          st = f.status();
          break;
        }
        fieldCache_.AddExisting(f->name, f->index);
      }
      // The iterator is closed even after a row fails to parse, and the parse error is kept in
      // preference to a close error.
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
    // The document count is not stored as a row of its own. It is recomputed by walking the back
    // index, which has one row per document, so opening takes time proportional to the number of
    // documents.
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
  // The reader is closed before the writer is opened, and the version row is the single row in
  // this batch.
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVWriter> w, store_->Writer());
  VersionRow v(version_);
  Status st = batchRows(*w, {&v}, {}, {});
  Result<void> c = w->Close();
  return st.ok() ? c.status() : st;
}

// Closing an index whose store was not created succeeds and does nothing.
Result<void> UpsideDownCouch::Close() {
  if (store_ == nullptr)
    return {};
  return store_->Close();
}

Result<std::unique_ptr<index::IndexReader>> UpsideDownCouch::Reader() {
  // The snapshot is taken under m_, so a segment seen here was not yet dropped by a write, and
  // the snapshot holds nothing written since the segment was built.
  std::shared_lock lock(m_);
  // Without a segment the rows are the sole source. With one, the rows may be incomplete, so the
  // reader is given the segment together with a store snapshot and the count, all taken under the
  // same lock.
  if (segment_ == nullptr) {
    TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<upsidedown::IndexReader> rows, rowReaderLocked());
    return std::unique_ptr<index::IndexReader>(std::move(rows));
  }
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVReader> kvr, storeReader());
  return std::unique_ptr<index::IndexReader>(
      std::make_unique<SegmentReader>(this, segment_, std::move(kvr), docCount_));
}

// Gives a reader over the rows even while a segment exists, which is why missing rows are written
// first. Holding writeMutex_ to the end keeps another writer from getting in between that step and
// the snapshot.
Result<std::unique_ptr<upsidedown::IndexReader>> UpsideDownCouch::RowReader() {
  std::scoped_lock write(writeMutex_);
  TROVEL_RETURN_IF_ERROR(materializeRows());
  std::shared_lock lock(m_);
  return rowReaderLocked();
}

// Writes the segment's rows to the store if they are not there yet; once that has worked, further
// calls return at once. The caller holds writeMutex_ and must not hold m_, which is locked here.
// Since segment_ is dereferenced unchecked, rowsComplete_ may be false only while a segment is
// set.
Status UpsideDownCouch::materializeRows() {
  if (rowsComplete_)
    return Status();
  std::shared_ptr<const Segment> seg;
  {
    // The lock covers just the pointer copy. The shared_ptr keeps the segment alive during the
    // long write, so readers are not held up.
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
  // On failure rowsComplete_ stays false, so the next call tries the whole write again.
  if (!st.ok())
    return st;
  store_->Optimize();
  rowsComplete_ = true;
  return Status();
}

// Writes a bulk load's rows as one batch and reports the first error met. It leaves rowsComplete_
// alone, so that state is for the caller to manage.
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

Result<std::unique_ptr<store::KVReader>> UpsideDownCouch::storeReader() {
  auto kvr = store_->Reader();
  if (!kvr)
    return Status::WithCause("error opening store reader: " + kvr.status().message(), kvr.status());
  return kvr;
}

// The caller must hold m_, at least shared, so that docCount_ does not change while it is paired
// with the snapshot.
Result<std::unique_ptr<upsidedown::IndexReader>> UpsideDownCouch::rowReaderLocked() {
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVReader> kvr, storeReader());
  return std::make_unique<upsidedown::IndexReader>(this, std::move(kvr), docCount_);
}

// The exclusive lock waits for Reader calls in progress. Resetting gives up this reference alone;
// the segment itself lives on while another shared_ptr holds it.
void UpsideDownCouch::dropSegment() {
  std::unique_lock lock(m_);
  segment_.reset();
}

// Building is best effort: if the store cannot be read or the build fails, segment_ is left
// unchanged and no error is returned. The build runs outside m_, which is locked just for the
// final comparison and swap.
void UpsideDownCouch::buildSegment() {
  auto kvr = store_->Reader();
  if (!kvr)
    return;
  Result<std::shared_ptr<const Segment>> seg = Segment::Build(**kvr, groupMaxima_);
  (void)(*kvr)->Close();
  std::unique_lock lock(m_);
  // Only a segment that numbers exactly the documents the index counts stands in for the rows.
  if (seg && (*seg)->DocCount() == docCount_)
    segment_ = std::move(*seg);
}

// Stores the value under the internal prefix byte followed by the key, so a three-byte key takes
// four bytes in the store and stays apart from rows with other prefixes. Neither segment_ nor
// docCount_ is touched.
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
  // Analysis runs before writeMutex_ is taken, so several threads can analyse at once and just the
  // store work is serialised. The measured time includes waiting in the queue.
  const auto analysisStart = std::chrono::steady_clock::now();
  Result<AnalysisResult> result = Status::Error("analysis did not run");
  if (analysisQueue_ != nullptr) {
    AnalysisReply reply;
    // The work item and the reply live on this stack frame, so the function must not leave this
    // block after a successful Queue until Wait has returned.
    AnalyzeDocument work(*this, doc, reply);
    if (!analysisQueue_->Queue(&work)) {
      indexStat::add(stats_.errors, 1);
      return Status::Error("analysis queue is closed");
    }
    result = reply.Wait();
  } else {
    result = Analyze(doc);
  }
  indexStat::add(stats_.analysisTime, indexStat::nanosSince(analysisStart));
  if (!result) {
    indexStat::add(stats_.errors, 1);
    return result.status();
  }

  std::scoped_lock lock(writeMutex_);
  // The back index rows of a load may be in its segment alone: put them in the store first.
  if (Status st = materializeRows(); !st.ok()) {
    indexStat::add(stats_.errors, 1);
    return st;
  }
  // The old back index row is read under writeMutex_, so no other holder of that lock can change
  // the document between this read and the write that relies on it.
  auto kvr = store_->Reader();
  if (!kvr) {
    indexStat::add(stats_.errors, 1);
    return kvr.status();
  }
  std::optional<BackIndexRow> backIndexRow;
  {
    // The key is one prefix byte plus the document ID, hence the extra byte: a four-character ID
    // needs five.
    RowBuffer keyBuf(doc.ID.size() + 1);
    const size_t n = BackIndexRowKeyTo(keyBuf.data(), doc.ID);
    const std::string_view key(keyBuf.data(), n);
    auto value = (*kvr)->Get(key);
    Status st = value.status();
    // A missing row is not an error. It leaves backIndexRow empty, which tells UpdateWithAnalysis
    // that the document is new.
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

// Turns the old and new rows into adds, updates and deletes and writes them together. A null
// backIndexRow means a new document. The caller must hold writeMutex_ from before it read that
// row.
Status UpsideDownCouch::UpdateWithAnalysis(const document::Document& doc, AnalysisResult& result,
                                           const BackIndexRow* backIndexRow) {
  const auto start = std::chrono::steady_clock::now();
  // The rows must be complete before the segment is dropped, because until then the segment may be
  // the sole holder of some of them. The reverse order would lose them.
  TROVEL_RETURN_IF_ERROR(materializeRows());
  dropSegment();
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<store::KVWriter> w, store_->Writer());
  std::vector<const UpsideDownCouchRow*> adds;
  std::vector<const UpsideDownCouchRow*> updates;
  // deleteRows owns the rows to delete and the deletes vector below just points at them, so it has
  // to outlive the batchRows call.
  std::vector<std::unique_ptr<UpsideDownCouchRow>> deleteRows;
  mergeOldAndNew(backIndexRow, result.Rows, adds, updates, deleteRows);
  std::vector<const UpsideDownCouchRow*> deletes;
  deletes.reserve(deleteRows.size());
  for (const auto& r : deleteRows) deletes.push_back(r.get());

  Status st = batchRows(*w, adds, updates, deletes);
  // Replacing an existing document leaves the count as it was, and a failed batch does too.
  if (st.ok() && backIndexRow == nullptr) {
    std::unique_lock lock(m_);
    ++docCount_;
  }
  indexStat::add(stats_.indexTime, indexStat::nanosSince(start));
  if (!st.ok()) {
    indexStat::add(stats_.errors, 1);
  } else {
    indexStat::add(stats_.updates, 1);
    indexStat::add(stats_.numPlainTextBytesIndexed, doc.NumPlainTextBytes());
  }
  Result<void> c = w->Close();
  return st.ok() ? c.status() : st;
}

// A hook set per thread, so one thread can be told of new fields without affecting analysis on
// others.
thread_local const std::function<void()>* UpsideDownCouch::beforeNewField_ = nullptr;

Result<uint16_t> UpsideDownCouch::fieldIndexOrNewRow(std::string_view name,
                                                     std::vector<std::unique_ptr<IndexRow>>& rows) {
  // With a hook set, the field is first looked up without being created. A known field returns at
  // once; for an unknown one the hook runs before a number is given out.
  if (beforeNewField_ != nullptr) {
    TROVEL_ASSIGN_OR_RETURN(FieldLookup known, fieldCache_.FieldNamed(name, false));
    if (known.existed)
      return known.index;
    (*beforeNewField_)();
  }
  TROVEL_ASSIGN_OR_RETURN(FieldLookup l, fieldCache_.FieldNamed(name, true));
  // The field may have been created by another thread while the hook ran, so the second lookup
  // decides: a row is added just when this call made the field.
  if (!l.existed)
    rows.push_back(std::make_unique<FieldRow>(l.index, std::string(name)));
  return l.index;
}

Result<AnalysisResult> UpsideDownCouch::Analyze(document::Document& doc) {
  return analyze(doc, nullptr);
}

// Analyses straight into a chunk's postings. The returned rows are then limited to new field rows,
// since the postings and stored values go to the chunk.
Result<AnalysisResult> UpsideDownCouch::AnalyzeInto(document::Document& doc, ChunkPostings& into,
                                                    uint32_t docInChunk) {
  into.BeginDocument(docInChunk);
  return analyze(doc, &into);
}

// Works in three steps: analyse the plain fields, build the composites from them, then emit either
// chunk postings or rows. Fields sharing a name share one FieldState, so a term yields one posting
// per field and document.
Result<AnalysisResult> UpsideDownCouch::analyze(document::Document& doc, ChunkPostings* into) {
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
  // A linear search that keeps first-seen order, which later sets the order of the output. Adding
  // a state can move the others, so a returned reference is good only until the next call.
  const auto stateOf = [&fields](uint16_t index) -> FieldState& {
    for (FieldState& s : fields) {
      if (s.index == index)
        return s;
    }
    FieldState& s = fields.emplace_back();
    s.index = index;
    return s;
  };

  // A composite field, when `composite` is the field itself, gives up its table in a bulk load
  // (whose documents are dropped once analysed) rather than a copy of it.
  const auto analyzeField = [&](document::Field& field, bool storable,
                                document::CompositeField* composite) -> Status {
    const std::string& name = field.Name();
    TROVEL_ASSIGN_OR_RETURN(uint16_t index, fieldIndexOrNewRow(name, rv.Rows));
    FieldState& s = stateOf(index);
    s.name = name;
    const document::IndexingOptions options = field.Options();
    if (options.IsIndexed()) {
      document::FieldAnalysis fa =
          composite != nullptr && into != nullptr ? composite->TakeAnalysis() : field.Analyze();
      // A repeated field merges its terms and adds its length. Two values of 3 and 4 tokens count
      // as one field of length 7, and the norm is taken from that total.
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
      // The row is built before positions is moved into the back index entry; swapping the two
      // would store an empty position list in the row.
      rv.Rows.push_back(std::make_unique<StoredRow>(doc.ID, index, positions, storedType(field),
                                                    std::string(field.Value())));
      storeEntries.push_back(BackIndexStoreEntry{index, std::move(positions), {}});
    }
    return Status();
  };

  for (const auto& f : doc.Fields) TROVEL_RETURN_IF_ERROR(analyzeField(*f, true, nullptr));
  if (!doc.CompositeFields.empty()) {
    // The composites are fed from the finished plain fields before any of them is analysed, so one
    // composite's terms do not flow into another. It also keeps the fields vector from growing
    // during this loop.
    for (const FieldState& s : fields) {
      if (!s.hasFrequencies)
        continue;
      for (const auto& c : doc.CompositeFields) c->Compose(s.name, s.length, s.frequencies);
    }
    for (const auto& c : doc.CompositeFields)
      TROVEL_RETURN_IF_ERROR(analyzeField(*c, false, c.get()));
  }

  // The starting 1 is for the back index row. Fields with 10 and 5 distinct terms reserve room for
  // 16 more rows.
  size_t termCount = 1;
  for (const FieldState& s : fields) termCount += s.frequencies.size();
  rv.Rows.reserve(rv.Rows.size() + termCount);

  // Of the field's terms, the norm and the field each location names (both paths below).
  const auto normOf = [](const FieldState& s) {
    // Longer fields get a smaller norm: length 4 gives 0.5 and length 16 gives 0.25.
    return static_cast<float>(1.0 / std::sqrt(static_cast<double>(s.length)));
  };
  const auto fieldOf = [&](const FieldState& s,
                           const analysis::TokenLocation& loc) -> Result<uint16_t> {
    // An empty name means the location belongs to the field itself. Otherwise the named field is
    // looked up, which may append a field row to rv.Rows.
    if (loc.Field.empty())
      return s.index;
    return fieldIndexOrNewRow(loc.Field, rv.Rows);
  };

  if (into != nullptr) {
    // The term frequency and back index rows' content straight into the chunk's postings, in
    // the rows' order, with the vector bytes the rows' values would hold.
    std::vector<const StoredRow*> storedRows;
    // These raw pointers stay valid if rv.Rows grows later, because growth moves the unique_ptrs
    // and not the rows they own.
    for (const auto& row : rv.Rows) {
      if (static_cast<const UpsideDownCouchRow*>(row.get())->Kind() == RowKind::kStored)
        storedRows.push_back(static_cast<const StoredRow*>(row.get()));
    }
    std::vector<compact_vectors::Occurrence> vectors;
    for (FieldState& s : fields) {
      if (!s.hasFrequencies)
        continue;
      const float norm = normOf(s);
      into->BeginField(s.index);
      for (const auto& [term, tf] : s.frequencies) {
        vectors.clear();
        // Without term vectors the loop body is skipped, and the posting is added with an empty
        // vector list.
        for (size_t v = 0; s.termVectors && v < tf.Locations.size(); ++v) {
          const analysis::TokenLocation* loc = tf.Locations[v];
          TROVEL_ASSIGN_OR_RETURN(uint16_t field, fieldOf(s, *loc));
          vectors.push_back({field, static_cast<uint64_t>(loc->Position),
                             static_cast<uint64_t>(loc->Start), static_cast<uint64_t>(loc->End),
                             loc->ArrayPositions});
        }
        into->AddPosting(term, static_cast<uint64_t>(tf.Frequency()), norm, vectors);
      }
    }
    into->EndDocument(storedRows, storeEntries);
    // The chunk holds the stored values now.
    std::erase_if(rv.Rows, [](const std::unique_ptr<IndexRow>& row) {
      return static_cast<const UpsideDownCouchRow*>(row.get())->Kind() == RowKind::kStored;
    });
    return rv;
  }

  std::vector<BackIndexTermsEntry> termsEntries;
  termsEntries.reserve(fields.size());
  for (FieldState& s : fields) {
    if (!s.hasFrequencies)
      continue;
    const float norm = normOf(s);
    BackIndexTermsEntry& entry = termsEntries.emplace_back();
    entry.Field = s.index;
    entry.Terms.reserve(s.frequencies.size());
    // A field row created while resolving a location is appended before the term row that refers
    // to it, since that term row is pushed once its vectors are complete.
    for (const auto& [term, tf] : s.frequencies) {
      auto row = std::make_unique<TermFrequencyRow>(std::string(term), s.index, doc.ID,
                                                    static_cast<uint64_t>(tf.Frequency()), norm);
      if (s.termVectors) {
        row->hasVectors = true;
        row->vectors.reserve(tf.Locations.size());
        for (const analysis::TokenLocation* loc : tf.Locations) {
          TermVector& tv = row->vectors.emplace_back();
          TROVEL_ASSIGN_OR_RETURN(tv.field, fieldOf(s, *loc));
          tv.pos = static_cast<uint64_t>(loc->Position);
          tv.start = static_cast<uint64_t>(loc->Start);
          tv.end = static_cast<uint64_t>(loc->End);
          tv.arrayPositions.assign(loc->ArrayPositions.begin(), loc->ArrayPositions.end());
        }
      }
      rv.Rows.push_back(std::move(row));
      entry.Terms.emplace_back(term);
    }
  }
  // The back index row goes last because it lists the terms and stored values gathered above. A
  // later update reads it to work out which old rows to remove.
  rv.Rows.push_back(
      std::make_unique<BackIndexRow>(doc.ID, std::move(termsEntries), std::move(storeEntries)));
  return rv;
}

// Only constructs the index; the store is not touched until Open, so an unknown storeName is
// reported there. With a null analysisQueue, Update analyses on the calling thread.
Result<std::unique_ptr<InvertedIndex>> NewUpsideDownCouch(const std::string& storeName,
                                                          const ConfigMap& storeConfig,
                                                          AnalysisQueue* analysisQueue) {
  return std::unique_ptr<InvertedIndex>(
      std::make_unique<UpsideDownCouch>(storeName, storeConfig, analysisQueue));
}

// Makes the index type available by name, so it has to run before the registry is asked for kName.
void Register() { registry::RegisterIndexType(std::string(kName), NewUpsideDownCouch); }

}  // namespace trovel::index::upsidedown
