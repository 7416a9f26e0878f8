/*
 * Answers reads on the index from its key-ordered rows: postings of a term, document IDs,
 * dictionary terms, stored fields and the terms of one document. IndexReader holds one store
 * reader, turns field names into numbers through the field cache, builds the keys and hands out
 * small cursors, each with a store iterator of its own. Within a row kind the key ends in the
 * document ID or term, so a skip forward is a single store seek. A cursor whose iterator is null
 * has nothing to read or is closed, and reports the end instead of an error. Cursors borrow the
 * IndexReader or its store reader and must not outlive them.
 */
#include "trovel/index/upsidedown/index_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "trovel/base/coding.h"
#include "trovel/document/document.h"
#include "trovel/index/upsidedown/upside_down.h"

namespace trovel::index::upsidedown {

namespace {

// Stands in for the number of a field the index does not know. init(false) returns before any key
// is built from it.
constexpr uint16_t kUnknownField = 0xffff;

// The key of every back index row of a document: 'b' id.
std::string backIndexKey(std::string_view id) {
  std::string k;
  k.reserve(id.size() + 1);
  k += kBackIndexPrefix;
  k += id;
  return k;
}

// The document ID of a back index key (cut at a separator, should one occur).
std::string_view docOfBackIndexKey(std::string_view key) {
  // The view returned points into `key`, so the callers copy it or finish with it before they move
  // the iterator.
  std::string_view doc = key.substr(1);
  const size_t sep = doc.find(kByteSeparator);
  return sep == std::string_view::npos ? doc : doc.substr(0, sep);
}

// The smallest byte string greater than every string beginning with `b`'s bytes but the last
// one increased: the last byte plus one, carrying over 0xff bytes (which become 0x00).
std::string incrementBytes(std::string b) {
  // Works from the last byte like an addition with carry: "ab" becomes "ac", and "a" followed by
  // 0xff becomes "b" followed by 0x00. The length stays the same.
  for (size_t i = b.size(); i-- > 0;) {
    if (static_cast<uint8_t>(b[i]) != 0xff) {
      b[i] = static_cast<char>(static_cast<uint8_t>(b[i]) + 1);
      return b;
    }
    b[i] = 0;
  }
  // Reached when every byte was 0xff or the string was empty. The result is then all zero bytes,
  // which sorts below the input, so a caller passing a bare term has to check for it, as
  // FieldDictRange does. A key that starts with a row prefix stops the carry there.
  return b;
}

// Drops the iterator even when closing it fails, so the error is reported once and a second Close,
// such as the one from a destructor, does nothing.
Result<void> closeIterator(std::unique_ptr<store::KVIterator>& it) {
  if (it == nullptr)
    return {};
  Result<void> r = it->Close();
  it.reset();
  return r;
}

// ---- postings

class TermFieldReader final : public index::TermFieldReader {
 public:
  TermFieldReader(IndexReader* reader, std::string_view term, uint16_t field,
                  bool includeTermVectors)
      : indexReader_(reader), term_(term), field_(field), includeTermVectors_(includeTermVectors) {}
  ~TermFieldReader() override { (void)Close(); }

  // Looks the term up; a missing term leaves the reader empty.
  Status init(bool knownField) {
    indexStat& stats = indexReader_->index()->stats();
    // Counts as a started search although nothing is read: iterator_ stays null, so Next and
    // Advance report the end and Count gives 0.
    if (!knownField) {
      indexStat::add(stats.termSearchersStarted, 1);
      return Status();
    }
    keyBuf_.resize(term_.size() + 4);
    const size_t n = DictionaryRowKeyTo(keyBuf_.data(), field_, term_);
    // The dictionary row is asked first: a term it lacks costs one lookup and no iterator, and a
    // term it has brings the posting count along.
    TROVEL_ASSIGN_OR_RETURN(std::optional<std::string> v,
                            indexReader_->kvreader().Get(std::string_view(keyBuf_.data(), n)));
    if (!v) {
      indexStat::add(stats.termSearchersStarted, 1);
      return Status();
    }
    TROVEL_ASSIGN_OR_RETURN(count_, dictionaryRowParseV(*v));
    // The rows of exactly this term: 't' field term 0xff.
    keyBuf_.resize(term_.size() + 4);
    // With an empty document ID the key is just the common prefix of the term's rows. For the term
    // "cat" that is 1 + 2 + 3 + 1 = 7 bytes, so the document ID of each row starts at offset 7.
    const size_t pn = TermFrequencyRowKeyTo(keyBuf_.data(), field_, term_, {});
    prefixLen_ = pn;
    iterator_ = indexReader_->kvreader().PrefixIterator(std::string_view(keyBuf_.data(), pn));
    found_ = true;
    indexStat::add(stats.termSearchersStarted, 1);
    return Status();
  }

  Result<TermFieldDoc*> Next(TermFieldDoc* into) override {
    if (iterator_ == nullptr)
      return nullptr;
    // The iterator stays on the row last returned and is moved at the start of the following call.
    // The first call must not move it, as it already stands on the first row, and neither must a
    // call after NextBatch, which has left it on an unread row.
    if (started_ && !pastLast_)
      iterator_->Next();
    started_ = true;
    pastLast_ = false;
    return current(into);
  }

  Result<TermFieldDoc*> Advance(std::string_view id, TermFieldDoc* into) override {
    // Lands on the first posting at or after `id`, and leaves the iterator there, so a following
    // Next goes one further. With postings a, c and e, Advance to b returns c and then Next
    // returns e.
    if (iterator_ == nullptr)
      return nullptr;
    started_ = true;
    pastLast_ = false;
    const size_t need = prefixLen_ + id.size();
    // The buffer grows but does not shrink, so bytes of an earlier, longer target may follow the
    // new one. The seek key is therefore cut to `need` bytes.
    if (keyBuf_.size() < need)
      keyBuf_.resize(need);
    // keyBuf_ still begins with the row prefix.
    std::memcpy(keyBuf_.data() + prefixLen_, id.data(), id.size());
    iterator_->Seek(std::string_view(keyBuf_.data(), need));
    return current(into);
  }

  Result<size_t> NextBatch(TermFieldDocBatch& batch) override {
    batch.Clear();
    if (iterator_ != nullptr) {
      // After Next or Advance the iterator still stands on a row the caller has had, which would
      // come twice without this step.
      if (started_ && !pastLast_)
        iterator_->Next();
      started_ = true;
      // The rows come in one call, which leaves the iterator past the last of them.
      pastLast_ = true;
      std::array<std::pair<std::string_view, std::string_view>, TermFieldDocBatch::kCapacity> rows;
      const size_t n = iterator_->NextEntries(rows);
      for (size_t i = 0; i < n; ++i) {
        const auto& [key, value] = rows[i];
        uint64_t freq = 0;
        float norm = 0;
        // A key no longer than the prefix has no document ID and counts as malformed. One bad row
        // fails the whole call.
        if (key.size() <= prefixLen_ || !decodeFreqNorm(value, freq, norm)) [[unlikely]]
          return rowError(key, value);
        batch.Add(key.substr(prefixLen_), freq, static_cast<double>(norm));
      }
    }
    batch.Seal();
    return batch.Size;
  }

  uint64_t Count() const override { return count_; }

  Result<void> Close() override {
    if (closed_)
      return {};
    // Set before anything else so that the destructor's Close after an explicit one does not count
    // the search as finished twice.
    closed_ = true;
    if (found_)
      indexStat::add(indexReader_->index()->stats().termSearchersFinished, 1);
    return closeIterator(iterator_);
  }

  size_t Size() const override {
    // An estimate of the memory held: the store iterator's own memory is not included, and 8 is
    // the size of one array position.
    size_t n = sizeof(*this) + term_.capacity() + keyBuf_.capacity() + own_.Size() +
               tfrPrealloc_.doc.capacity();
    for (const TermVector& v : tfrPrealloc_.vectors)
      n += sizeof(TermVector) + 8 * v.arrayPositions.capacity();
    return n;
  }

 private:
  // The frequency and norm at the start of a term frequency value (the term vectors after them
  // are not looked at); false when either varint is malformed.
  static bool decodeFreqNorm(std::string_view value, uint64_t& freq, float& norm) {
    const char* p = value.data();
    const char* const end = p + value.size();
    uint64_t normBits = 0;
    if (!ReadUvarint(p, end, freq) || !ReadUvarint(p, end, normBits)) [[unlikely]]
      return false;
    // The norm is stored as the bit pattern of a float, written as an integer: 0.5 is 0x3f000000.
    // It has to be reinterpreted, as a numeric conversion would give about a billion.
    norm = std::bit_cast<float>(static_cast<uint32_t>(normBits));
    return true;
  }

  // The parse error of a malformed row, as the row parser words it.
  Status rowError(std::string_view key, std::string_view value) {
    // The slow path, taken once a quick decode has failed: the full parsers run again, key first,
    // to say what is wrong. Should they accept the row after all, the general message makes sure
    // that an error is still returned.
    Result<std::string_view> doc = termFrequencyRowKeyDoc(key, term_.size());
    if (!doc)
      return doc.status();
    Status st = tfrPrealloc_.parseV(value, includeTermVectors_);
    return st.ok() ? Status::Error("invalid term frequency value") : st;
  }

  // Fills `into` from the row under the iterator.
  Result<TermFieldDoc*> current(TermFieldDoc* into) {
    std::string_view key;
    std::string_view value;
    // No current row means that the postings have ended, which is a null record and not an error.
    if (!iterator_->Current(key, value))
      return nullptr;
    if (into == nullptr) {
      into = &own_;
      // The ID is appended below, not assigned, so the reader's own record must be emptied first.
      // A caller passing its own record must likewise hand it over with an empty ID.
      own_.ID.clear();
    }
    if (!includeTermVectors_) {
      // The common scan: the ID straight from the key, two varints from the value.
      uint64_t freq = 0;
      float norm = 0;
      if (key.size() <= prefixLen_ || !decodeFreqNorm(value, freq, norm)) [[unlikely]]
        return rowError(key, value);
      into->ID.append(key.substr(prefixLen_));
      into->Freq = freq;
      into->Norm = static_cast<double>(norm);
      return into;
    }
    TROVEL_ASSIGN_OR_RETURN(std::string_view doc, termFrequencyRowKeyDoc(key, term_.size()));
    TROVEL_RETURN_IF_ERROR(tfrPrealloc_.parseV(value, includeTermVectors_));
    into->ID.append(doc);
    into->Freq = tfrPrealloc_.freq;
    into->Norm = static_cast<double>(tfrPrealloc_.norm);
    // Field names are looked up just for rows that carry vectors, since the rows store field
    // numbers.
    if (tfrPrealloc_.hasVectors && !tfrPrealloc_.vectors.empty()) {
      copyTermVectors(indexReader_->index()->fieldCache(), tfrPrealloc_.vectors, into->Vectors);
    }
    return into;
  }

  // Borrowed. Even Close reaches the index's counters through it, so the IndexReader must still
  // exist when this reader is destroyed.
  IndexReader* indexReader_;
  std::string term_;
  uint16_t field_;
  bool includeTermVectors_;
  // Taken from the dictionary row by init, so Count needs no scan of the postings.
  uint64_t count_ = 0;
  std::unique_ptr<store::KVIterator> iterator_;  // null when the term is not in the dictionary
  // Reused for every posting: only the value is parsed into it (the term is known and the ID is
  // appended straight from the key).
  TermFrequencyRow tfrPrealloc_;
  // Seek keys: the row prefix, then the target ID.
  std::string keyBuf_;
  // Both the length of the row prefix and the offset of the document ID in each key. It is set
  // together with iterator_.
  size_t prefixLen_ = 0;
  TermFieldDoc own_;  // filled when the caller passes no record
  // Whether a row was read yet; the iterator then stands on the last row returned, or past it
  // when pastLast_ (after NextBatch).
  bool started_ = false;
  bool pastLast_ = false;
  bool found_ = false;
  bool closed_ = false;
};

// ---- document IDs

class DocIDReader final : public index::DocIDReader {
 public:
  // Every document.
  explicit DocIDReader(const store::KVReader& kvr) {
    // The views below are given their length because the start key contains a zero byte and
    // neither array ends in a terminator.
    const char start[2] = {kBackIndexPrefix, 0};
    const char end[2] = {kBackIndexPrefix, kByteSeparator};
    iterator_ = kvr.RangeIterator(std::string_view(start, 2), std::string_view(end, 2));
  }

  // Only the given documents.
  DocIDReader(const store::KVReader& kvr, std::vector<std::string> ids) : only_(std::move(ids)) {
    onlyMode_ = true;
    // Sorted into the order of the store's keys, so that nextOnly can walk the wanted IDs and the
    // rows side by side and use binary search. The list is this reader's own copy.
    std::sort(only_.begin(), only_.end());
    // front and back need at least one ID. With an empty list nextOnly ends at once, whatever the
    // iterator stands on.
    if (only_.empty()) {
      const char start[2] = {kBackIndexPrefix, 0};
      const char end[2] = {kBackIndexPrefix, kByteSeparator};
      iterator_ = kvr.RangeIterator(std::string_view(start, 2), std::string_view(end, 2));
      return;
    }
    const std::string start = backIndexKey(only_.front());
    // The range runs from the smallest wanted key to just past the largest. If the largest ID is
    // d7, the end is the key of d8. Rows in between that nobody asked for, such as d70, are passed
    // over by nextOnly.
    std::string end = incrementBytes(backIndexKey(only_.back()));
    // A carry out of the ID changes the prefix byte: 'b' 0xff becomes 'c' 0x00. The end is then
    // shortened to the single byte after the prefix.
    if (end.empty() || end[0] != kBackIndexPrefix)  // the largest ID was all 0xff bytes
      end = std::string(1, static_cast<char>(kBackIndexPrefix + 1));
    iterator_ = kvr.RangeIterator(start, end);
  }

  ~DocIDReader() override { (void)Close(); }

  Result<std::optional<IndexInternalID>> Next() override {
    if (iterator_ == nullptr)
      return std::optional<IndexInternalID>();
    if (!onlyMode_) {
      std::string_view key;
      std::string_view value;
      if (!iterator_->Current(key, value))
        return std::optional<IndexInternalID>();
      // Copied before the iterator moves on. Unlike the postings reader, this one leaves the
      // iterator on the row to be returned next.
      std::optional<IndexInternalID> id{std::string(docOfBackIndexKey(key))};
      iterator_->Next();
      return id;
    }
    return nextOnly();
  }

  Result<std::optional<IndexInternalID>> Advance(std::string_view id) override {
    if (iterator_ == nullptr)
      return std::optional<IndexInternalID>();
    if (!onlyMode_) {
      // The seek stops at the document itself or the first one after it, and Next returns that row
      // and steps past it.
      seekDoc(id);
      return Next();
    }
    // Picks the first wanted ID at or after `id`, so a document outside the list is not returned
    // even if it exists. With b and d wanted, Advance to c looks for d.
    onlyPos_ =
        static_cast<size_t>(std::lower_bound(only_.begin(), only_.end(), id) - only_.begin());
    // onlyPos_ is now at the end of the list, so later calls to Next end as well.
    if (onlyPos_ >= only_.size())
      return std::optional<IndexInternalID>();
    seekDoc(only_[onlyPos_]);
    return nextOnly();
  }

  Result<void> Close() override { return closeIterator(iterator_); }

  size_t Size() const override {
    size_t n = sizeof(*this) + keyBuf_.capacity();
    for (const std::string& s : only_) n += sizeof(std::string) + s.capacity();
    return n;
  }

 private:
  void seekDoc(std::string_view id) {
    keyBuf_.assign(1, kBackIndexPrefix);
    keyBuf_.append(id);
    iterator_->Seek(keyBuf_);
  }

  // The next wanted ID that exists. The iterator always stands at or past only_[onlyPos_].
  std::optional<IndexInternalID> nextOnly() {
    // Each side skips ahead to the other. With a, c and f wanted and b, c and e stored, the
    // iterator starts on b, which rules out a; the seek to c matches and is returned; the seek to
    // f finds no row, and the reading ends.
    std::string_view key;
    std::string_view value;
    while (onlyPos_ < only_.size() && iterator_->Current(key, value)) {
      const std::string_view doc = docOfBackIndexKey(key);
      if (doc == only_[onlyPos_]) {
        std::optional<IndexInternalID> match{std::string(doc)};
        // Past the match and its duplicates.
        onlyPos_ = static_cast<size_t>(std::upper_bound(only_.begin(), only_.end(), *match) -
                                       only_.begin());
        // Moves the iterator to the next wanted ID right away, so that the next call finds it at
        // or past only_[onlyPos_].
        if (onlyPos_ < only_.size())
          seekDoc(only_[onlyPos_]);
        return match;
      }
      // The wanted ID is absent: skip every wanted ID below the document found.
      onlyPos_ =
          static_cast<size_t>(std::lower_bound(only_.begin(), only_.end(), doc) - only_.begin());
      if (onlyPos_ >= only_.size())
        break;
      seekDoc(only_[onlyPos_]);
    }
    // Ends the list also when the rows ran out first, so that further calls return without looking
    // at the iterator.
    onlyPos_ = only_.size();
    return std::nullopt;
  }

  std::unique_ptr<store::KVIterator> iterator_;
  // Sorted by the constructor. Duplicates stay in the list and are stepped over after a match, so
  // each document is returned once in a pass.
  std::vector<std::string> only_;
  size_t onlyPos_ = 0;
  bool onlyMode_ = false;
  std::string keyBuf_;
};

// ---- field dictionary

class FieldDict final : public index::FieldDict {
 public:
  // An empty dictionary (unknown field).
  FieldDict() = default;
  FieldDict(const store::KVReader& kvr, uint16_t field, std::string_view start,
            std::string_view end)
      : iterator_(kvr.RangeIterator(start, end)), field_(field) {}
  ~FieldDict() override { (void)Close(); }

  Result<const DictEntry*> Seek(std::string_view term) override {
    if (iterator_ == nullptr)
      return nullptr;
    // A dictionary key is one prefix byte and a two-byte field number, 3 bytes in all, followed by
    // the term.
    keyBuf_.resize(3 + term.size());
    DictionaryRowKeyTo(keyBuf_.data(), field_, term);
    iterator_->Seek(keyBuf_);
    // Returns the entry found, the term itself or the first one after it, and steps past it, so a
    // following Next continues with the term after that.
    return Next();
  }

  Result<const DictEntry*> Next() override {
    if (iterator_ == nullptr)
      return nullptr;
    std::string_view key;
    std::string_view value;
    if (!iterator_->Current(key, value))
      return nullptr;
    // A value that cannot be parsed leaves the iterator where it is, so calling again meets the
    // same row and does not silently skip the term.
    auto count = dictionaryRowParseV(value);
    if (!count)
      return Status::WithCause(
          "unexpected error parsing dictionary row val: " + count.status().message(),
          count.status());
    // Copied out of the key before the iterator moves. The pointer returned is good until the next
    // call of Next or Seek.
    dictEntry_.Term.assign(key.substr(3));
    dictEntry_.Count = *count;
    iterator_->Next();
    return &dictEntry_;
  }

  Result<void> Close() override { return closeIterator(iterator_); }

 private:
  std::unique_ptr<store::KVIterator> iterator_;
  uint16_t field_ = 0;
  std::string keyBuf_;   // the key Seek looks up, reused
  DictEntry dictEntry_;  // the one entry handed out, overwritten by each Next
};

}  // namespace

// ---- the reader

IndexReader::IndexReader(UpsideDownCouch* index, std::unique_ptr<store::KVReader> kvreader,
                         uint64_t docCount)
    : index_(index), kvreader_(std::move(kvreader)), docCount_(docCount) {}

IndexReader::~IndexReader() { (void)Close(); }

Result<void> IndexReader::Close() {
  if (closed_)
    return {};
  // Set before the store reader is closed, so a failed close is not tried again by the destructor.
  closed_ = true;
  return kvreader_->Close();
}

Result<std::unique_ptr<index::TermFieldReader>> IndexReader::TermFieldReader(
    std::string_view term, std::string_view field, bool /*includeFreq*/, bool /*includeNorm*/,
    bool includeTermVectors) {
  // A field the index does not know is no error: the caller gets a reader without postings. The
  // flags for frequency and norm are ignored, as both are decoded for each posting anyway; only
  // term vectors cost extra work and are read on request.
  TROVEL_ASSIGN_OR_RETURN(FieldLookup l, index_->fieldCache().FieldNamed(field, false));
  auto r = std::make_unique<upsidedown::TermFieldReader>(
      this, l.existed ? term : std::string_view("\xff", 1), l.existed ? l.index : kUnknownField,
      includeTermVectors);
  TROVEL_RETURN_IF_ERROR(r->init(l.existed));
  return std::unique_ptr<index::TermFieldReader>(std::move(r));
}

Result<std::unique_ptr<index::DocIDReader>> IndexReader::DocIDReaderAll() {
  return std::unique_ptr<index::DocIDReader>(std::make_unique<upsidedown::DocIDReader>(*kvreader_));
}

Result<std::unique_ptr<index::DocIDReader>> IndexReader::DocIDReaderOnly(
    const std::vector<std::string>& ids) {
  // The reader takes the IDs by value and sorts its copy, leaving the caller's list as it was.
  return std::unique_ptr<index::DocIDReader>(
      std::make_unique<upsidedown::DocIDReader>(*kvreader_, ids));
}

Result<std::unique_ptr<index::FieldDict>> IndexReader::FieldDict(std::string_view field) {
  return FieldDictRange(field, std::nullopt, std::nullopt);
}

Result<std::unique_ptr<index::FieldDict>> IndexReader::FieldDictPrefix(std::string_view field,
                                                                       std::string_view prefix) {
  // The prefix can serve as both bounds because FieldDictRange raises the end: for "ca" the range
  // runs from "ca" up to "cb", which takes in each term beginning with "ca".
  return FieldDictRange(field, prefix, prefix);
}

Result<std::unique_ptr<index::FieldDict>> IndexReader::FieldDictRange(
    std::string_view field, std::optional<std::string_view> start,
    std::optional<std::string_view> end) {
  TROVEL_ASSIGN_OR_RETURN(FieldLookup l, index_->fieldCache().FieldNamed(field, false));
  if (!l.existed)
    return std::unique_ptr<index::FieldDict>(std::make_unique<upsidedown::FieldDict>());
  // Without a start the key is just the 3-byte header, which sorts before or level with all terms
  // of the field.
  std::string startKey(3 + (start ? start->size() : 0), '\0');
  DictionaryRowKeyTo(startKey.data(), l.index, start.value_or(std::string_view()));
  std::string endKey;
  if (end) {
    // Raising the end makes it inclusive, and takes in longer terms that begin with it: an end of
    // "cat" becomes "cau", so "cat" and "cats" are both in the range.
    std::string endTerm = incrementBytes(std::string(*end));
    endKey.resize(3 + endTerm.size());
    DictionaryRowKeyTo(endKey.data(), l.index, endTerm);
    // For an end made of 0xff bytes the raised term has wrapped to zero bytes and would cut the
    // range off at the beginning. The key is rebuilt from the field's header alone and that is
    // raised instead.
    if (!end->empty() && std::all_of(end->begin(), end->end(),
                                     [](char c) { return static_cast<uint8_t>(c) == 0xff; })) {
      // Every term beginning with 0xff bytes: up to the next field's rows.
      endKey.resize(3);
      DictionaryRowKeyTo(endKey.data(), l.index, {});
      endKey = incrementBytes(std::move(endKey));
    }
  } else {
    // The byte 0xff does not occur in UTF-8, so a key with it as the term sorts after all UTF-8
    // terms of this field and before the next field's.
    endKey.resize(4);
    DictionaryRowKeyTo(endKey.data(), l.index, std::string_view("\xff", 1));
  }
  return std::unique_ptr<index::FieldDict>(
      std::make_unique<upsidedown::FieldDict>(*kvreader_, l.index, startKey, endKey));
}

void copyTermVectors(const FieldCache& cache, const std::vector<TermVector>& vectors,
                     std::vector<TermFieldVector>& into) {
  // Resizing instead of clearing lets a record that is used again keep the memory of its strings
  // and arrays. The members are then overwritten one by one.
  into.resize(vectors.size());
  for (size_t i = 0; i < vectors.size(); ++i) {
    const TermVector& src = vectors[i];
    TermFieldVector& dst = into[i];
    dst.Field.assign(cache.FieldIndexed(src.field));
    dst.ArrayPositions.assign(src.arrayPositions.begin(), src.arrayPositions.end());
    dst.Pos = src.pos;
    dst.Start = src.start;
    dst.End = src.end;
  }
}

// The type byte of a stored row selects the kind of field. Numbers, dates and booleans are rebuilt
// from their stored bytes. The name, positions and value are moved into the new field.
std::unique_ptr<document::Field> decodeFieldType(char typ, std::string name,
                                                 std::vector<uint64_t> arrayPositions,
                                                 std::string value) {
  switch (typ) {
    case kStoredText:
      return document::NewTextField(std::move(name), std::move(arrayPositions), std::move(value));
    case kStoredNumber:
      return document::NewNumericFieldFromBytes(std::move(name), std::move(arrayPositions),
                                                std::move(value));
    case kStoredDateTime:
      return document::NewDateTimeFieldFromBytes(std::move(name), std::move(arrayPositions),
                                                 std::move(value));
    case kStoredBoolean:
      return document::NewBooleanFieldFromBytes(std::move(name), std::move(arrayPositions),
                                                std::move(value));
    default:
      // An unknown type gives null, which the caller must check before using the field.
      return nullptr;
  }
}

Result<std::unique_ptr<document::Document>> IndexReader::Document(std::string_view id) {
  // The back index row decides whether the document exists. StoredDocument cannot tell, as it
  // returns an empty document both for an unknown ID and for one without stored fields.
  TROVEL_ASSIGN_OR_RETURN(std::optional<std::string> back, kvreader_->Get(backIndexKey(id)));
  if (!back)
    return std::unique_ptr<document::Document>();
  return StoredDocument(id);
}

Status IndexReader::AddStoredField(document::Document& doc, std::string_view key,
                                   std::string_view value) const {
  TROVEL_ASSIGN_OR_RETURN(StoredRow row, NewStoredRowKV(key, value));
  auto field = decodeFieldType(row.typ, std::string(index_->fieldCache().FieldIndexed(row.field)),
                               std::move(row.arrayPositions), std::move(row.value));
  // A field of unknown type is left out without an error, so the rest of the document still loads.
  if (field)
    doc.AddField(std::move(field));
  return Status();
}

Result<std::unique_ptr<document::Document>> IndexReader::StoredDocument(std::string_view id) {
  auto doc = std::make_unique<document::Document>(std::string(id));
  auto it = kvreader_->PrefixIterator(StoredRow::ScanPrefixForDoc(id));
  Status st;
  std::string_view key;
  std::string_view value;
  for (; st.ok() && it->Current(key, value); it->Next()) st = AddStoredField(*doc, key, value);
  // Closed before the status is looked at, so that a row that failed to parse does not leave the
  // iterator open. The parse error then takes precedence over one from closing.
  Result<void> c = it->Close();
  if (!st.ok())
    return st;
  TROVEL_RETURN_IF_ERROR(c);
  return doc;
}

Status IndexReader::DocumentVisitFieldTerms(std::string_view id,
                                            const std::vector<std::string>& fields,
                                            const DocumentFieldTermVisitor& visitor) {
  const WantedFields wanted = index_->fieldCache().Wanted(fields);
  std::string key = GetRowBuffer();
  key.resize(id.size() + 1);
  BackIndexRowKeyTo(key.data(), id);
  auto value = kvreader_->Get(key);
  // Given back before any return below, so no path keeps the buffer. The value is a string of its
  // own and does not depend on the key.
  PutRowBuffer(std::move(key));
  if (!value)
    return value.status();
  // A document that does not exist, or a request naming no known field, is a success without
  // visits.
  if (!value->has_value() || wanted.Empty())
    return Status();
  // Reads the terms from the raw row without building a BackIndexRow and passes on those of the
  // wanted fields. The row's value is local to this call, so a visitor that wants to keep a term
  // must copy it.
  return visitBackIndexRow(**value, [&](uint32_t field, std::string_view term) {
    if (const std::string_view* name = wanted.NameOf(field))
      visitor(*name, term);
  });
}

Result<std::unique_ptr<index::DocValueReader>> IndexReader::DocValueReader(
    const std::vector<std::string>& fields) {
  return std::unique_ptr<index::DocValueReader>(
      std::make_unique<index::FieldTermsDocValueReader>(this, fields));
}

Result<std::vector<std::string>> IndexReader::Fields() { return index_->fieldCache().Names(); }

Result<std::optional<std::string>> IndexReader::GetInternal(std::string_view key) {
  // The caller passes its key bare; the prefix places it among the internal rows.
  std::string k;
  k.reserve(key.size() + 1);
  k += kInternalPrefix;
  k += key;
  return kvreader_->Get(k);
}

Result<std::optional<IndexInternalID>> IndexReader::InternalID(std::string_view id) {
  // The internal ID is the document ID itself, so the lookup only settles whether the document
  // exists. An empty optional means that it does not.
  TROVEL_ASSIGN_OR_RETURN(std::optional<std::string> back, kvreader_->Get(backIndexKey(id)));
  if (!back)
    return std::optional<IndexInternalID>();
  return std::optional<IndexInternalID>(std::string(id));
}

}  // namespace trovel::index::upsidedown
