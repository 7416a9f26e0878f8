#include "trovel/index/upsidedown/segment_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "trovel/base/coding.h"
#include "trovel/base/small_roots.h"
#include "trovel/document/document.h"
#include "trovel/index/upsidedown/upside_down.h"

namespace trovel::index::upsidedown {

namespace {

// The smallest byte string greater than every string beginning with `b`'s bytes but the last
// one increased, as the row reader bounds a dictionary range.
std::string incrementBytes(std::string b) {
  for (size_t i = b.size(); i-- > 0;) {
    if (static_cast<uint8_t>(b[i]) != 0xff) {
      b[i] = static_cast<char>(static_cast<uint8_t>(b[i]) + 1);
      return b;
    }
    b[i] = 0;
  }
  return b;
}

// A dictionary handle (FieldDict::Handle): the field's index above the offset of the term's
// info in the field's dictionary, plus one, so that no handle is 0.
constexpr int kHandleFieldShift = 40;

uint64_t dictHandle(uint16_t field, size_t infoOffset) {
  return (uint64_t{field} << kHandleFieldShift) | (infoOffset + 1);
}

// The offset a handle of `field` holds, or nothing for no handle or another field's.
std::optional<size_t> handleOffset(uint64_t handle, uint16_t field) {
  if (handle == 0 || handle >> kHandleFieldShift != field)
    return std::nullopt;
  return static_cast<size_t>((handle & ((uint64_t{1} << kHandleFieldShift) - 1)) - 1);
}

// ---- postings

// The postings of one term, decoded straight from the segment's arenas. With term vectors
// the reader steps through each posting's vector bytes as well (and never skips: the skip
// entries point into the postings only).
class SegmentTermReader final : public index::TermFieldReader {
 public:
  SegmentTermReader(UpsideDownCouch* index, const Segment& s, uint16_t field, size_t termSize,
                    std::optional<Segment::TermInfo> info, bool withVectors)
      : index_(index),
        s_(s),
        vectorField_(s.VectorField(field)),
        termSize_(termSize),
        found_(info.has_value()),
        withVectors_(withVectors) {
    indexStat::add(index_->stats().termSearchersStarted, 1);
    if (info) {
      info_ = *info;
      base_ = reinterpret_cast<const unsigned char*>(s.PostingsArena()) + info_.Postings;
      vectorBase_ = reinterpret_cast<const unsigned char*>(s.VectorArena()) + info_.Vectors;
      norms_ = s.Norms(field);
      if (!withVectors_)
        dense_ = s.Dense(info_);
    }
    restart();
  }
  ~SegmentTermReader() override { (void)Close(); }

  Result<TermFieldDoc*> Next(TermFieldDoc* into) override {
    if (next_ >= info_.NumPostings)
      return nullptr;
    decodeOne();
    return fill(into);
  }

  Result<TermFieldDoc*> Advance(std::string_view id, TermFieldDoc* into) override {
    const uint32_t target = s_.InternalLowerBound(id);
    if (next_ > 0 && doc_ >= target)
      restart();
    if (!withVectors_)
      skipTo(target);
    while (next_ < info_.NumPostings) {
      decodeOne();
      if (doc_ >= target)
        return fill(into);
    }
    return nullptr;
  }

  Result<size_t> NextBatch(TermFieldDocBatch& batch) override {
    batch.Clear();
    const size_t n = std::min<size_t>(TermFieldDocBatch::kCapacity, info_.NumPostings - next_);
    char* ids = batchRoom(batch);
    if (!withVectors_) {
      decodeRun(batch, ids, 0, n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        decodeOne();
        Segment::EncodeInternalID(doc_, ids + i * Segment::kInternalIDBytes);
        batch.IDEnd[i] = static_cast<uint32_t>((i + 1) * Segment::kInternalIDBytes);
        batch.Freq[i] = freq_;
        batch.Norm[i] = static_cast<double>(norms_[doc_]);
      }
    }
    batch.Size = n;
    batch.Width = Segment::kInternalIDBytes;
    batch.Seal();
    return n;
  }

  Result<size_t> NextBatchFiltered(TermFieldDocBatch& batch, PostingFilter& filter,
                                   bool* leftOut) override {
    if (withVectors_)
      return NextBatch(batch);
    batch.Clear();
    char* ids = batchRoom(batch);
    batch.Size = readRuns(&filter, leftOut, TermFieldDocBatch::kCapacity,
                          [&](size_t at, size_t count) { decodeRun(batch, ids, at, count); });
    batch.Width = Segment::kInternalIDBytes;
    batch.Seal();
    return batch.Size;
  }

  bool GivesNumbers() const override { return !withVectors_; }

  Result<size_t> NextNumbers(NumberBatch& batch, PostingFilter* filter, bool* leftOut) override {
    if (withVectors_)
      return Status::Error("a reader of term vectors gives no document numbers");
    batch.Size = readRuns(filter, leftOut, NumberBatch::kCapacity,
                          [&](size_t at, size_t count) { decodeNumbers(batch, at, count); });
    return batch.Size;
  }

  DenseDocs Dense() const override {
    if (dense_.Bits == nullptr)
      return {};
    return {dense_.Bits,
            dense_.Ranks,
            dense_.Maxima,
            dense_.Freqs,
            norms_,
            SmallRoots().data(),
            static_cast<uint32_t>((s_.DocCount() + 63) / 64),
            dense_.Last};
  }

  double MaxImpactIn(std::string_view first, std::string_view last) const override {
    if (next_ >= info_.NumPostings)
      return -std::numeric_limits<double>::infinity();
    const std::optional<uint32_t> a = Segment::DecodeInternalID(first);
    const std::optional<uint32_t> b = Segment::DecodeInternalID(last);
    if (!a || !b)
      return std::numeric_limits<double>::infinity();
    if (info_.NumPostings <= Segment::kPostingGroup) {
      // One group and no skip entry: the list's greatest impact, read once.
      if (shortMax_ < 0) {
        const unsigned char* p = base_;
        uint32_t doc = 0;
        uint64_t freq = 0;
        double m = 0;
        for (uint32_t i = 0; i < info_.NumPostings; ++i) {
          Segment::DecodePosting(p, doc, freq);
          m = std::max(m, Segment::Impact(freq, norms_[doc]));
        }
        shortMax_ = m;
      }
      return shortMax_;
    }
    const float* maxima = s_.GroupMaxima();
    if (maxima == nullptr)
      return std::numeric_limits<double>::infinity();
    // The groups from the one being read that reach into [a, b].
    const size_t groups = (info_.NumPostings + Segment::kPostingGroup - 1) / Segment::kPostingGroup;
    const Segment::Skip* skips = s_.Skips() + info_.Skips;
    const Segment::Skip* from = skips + next_ / Segment::kPostingGroup;
    const Segment::Skip* g = std::partition_point(
        from, skips + groups, [a](const Segment::Skip& k) { return k.LastDoc < *a; });
    // A group's documents come after the previous group's last one (after the position, for
    // the group being read).
    const uint32_t after = g == from ? (next_ == 0 ? 0 : doc_ + 1) : g[-1].LastDoc + 1;
    if (g == skips + groups || after > *b)
      return -std::numeric_limits<double>::infinity();
    float m = 0;
    for (; g < skips + groups; ++g) {
      m = std::max(m, maxima[info_.Skips + static_cast<size_t>(g - skips)]);
      if (g->LastDoc >= *b)
        break;
    }
    return static_cast<double>(m);
  }

  uint64_t Count() const override { return info_.Count; }

  Result<void> Close() override {
    if (closed_)
      return {};
    closed_ = true;
    if (found_)
      indexStat::add(index_->stats().termSearchersFinished, 1);
    return {};
  }

  size_t Size() const override {
    size_t n = sizeof(*this) + own_.Size() + value_.capacity() + vectors_.capacity();
    for (const TermVector& v : row_.vectors)
      n += sizeof(TermVector) + 8 * v.arrayPositions.capacity();
    return n;
  }

 private:
  void restart() {
    p_ = base_;
    vp_ = vectorBase_;
    doc_ = 0;
    next_ = 0;
  }

  // Room for a batch's IDs.
  static char* batchRoom(TermFieldDocBatch& batch) {
    const size_t bytes =
        TermFieldDocBatch::kCapacity * Segment::kInternalIDBytes + TermFieldDocBatch::kIDPadding;
    if (batch.IDs.size() < bytes)
      batch.IDs.resize(std::max(bytes, 2 * batch.IDs.size()));
    return batch.IDs.data();
  }

  // The next `count` postings (none with vectors) into the batch from place `at`. Inline, with
  // the position, the document and the frequency in locals, so that the loop keeps them in
  // registers.
  void decodeRun(TermFieldDocBatch& batch, char* ids, size_t at, size_t count) {
    if (dense_.Offsets != nullptr) {
      denseRun(at, count, [&](size_t i, uint32_t doc, uint64_t freq) {
        Segment::EncodeInternalID(doc, ids + i * Segment::kInternalIDBytes);
        batch.IDEnd[i] = static_cast<uint32_t>((i + 1) * Segment::kInternalIDBytes);
        batch.Freq[i] = freq;
        batch.Norm[i] = static_cast<double>(norms_[doc]);
      });
      return;
    }
    const unsigned char* p = p_;
    uint32_t doc = doc_;
    uint64_t freq = freq_;
    for (size_t i = at; i < at + count; ++i) {
      Segment::DecodePosting(p, doc, freq);
      Segment::EncodeInternalID(doc, ids + i * Segment::kInternalIDBytes);
      batch.IDEnd[i] = static_cast<uint32_t>((i + 1) * Segment::kInternalIDBytes);
      batch.Freq[i] = freq;
      batch.Norm[i] = static_cast<double>(norms_[doc]);
    }
    p_ = p;
    doc_ = doc;
    freq_ = freq;
    next_ += static_cast<uint32_t>(count);
  }

  // As decodeRun, each posting as its document's number and its impact.
  void decodeNumbers(NumberBatch& batch, size_t at, size_t count) {
    if (dense_.Offsets != nullptr) {
      const double* const roots = SmallRoots().data();
      denseRun(at, count, [&](size_t i, uint32_t doc, uint64_t freq) {
        batch.Docs[i] = doc;
        batch.Values[i] = roots[freq] * static_cast<double>(norms_[doc]);
      });
      return;
    }
    const unsigned char* p = p_;
    uint32_t doc = doc_;
    uint64_t freq = freq_;
    const double* const roots = SmallRoots().data();
    for (size_t i = at; i < at + count; ++i) {
      Segment::DecodePosting(p, doc, freq);
      batch.Docs[i] = doc;
      // Impact's product, the root of a small frequency read from the table.
      const double norm = static_cast<double>(norms_[doc]);
      batch.Values[i] =
          freq < kSmallRoots ? roots[freq] * norm : Segment::Impact(freq, norms_[doc]);
    }
    p_ = p;
    doc_ = doc;
    freq_ = freq;
    next_ += static_cast<uint32_t>(count);
  }

  // Up to `capacity` postings through decode(at, count), run by run: without a filter (or
  // group maxima, or more than one group) in one run; with one, group by group, each group
  // offered to the filter at its start and passed over by its skip entry when the filter says.
  template <class Decode>
  size_t readRuns(PostingFilter* filter, bool* leftOut, size_t capacity, const Decode& decode) {
    const float* maxima = s_.GroupMaxima();
    if (filter == nullptr || maxima == nullptr || info_.NumPostings <= Segment::kPostingGroup) {
      const size_t n = std::min<size_t>(capacity, info_.NumPostings - next_);
      decode(0, n);
      return n;
    }
    maxima += info_.Skips;
    const Segment::Skip* skips = s_.Skips() + info_.Skips;
    size_t n = 0;
    while (n < capacity && next_ < info_.NumPostings) {
      const size_t g = next_ / Segment::kPostingGroup;
      if (next_ % Segment::kPostingGroup == 0) {
        char first[Segment::kInternalIDBytes], last[Segment::kInternalIDBytes];
        Segment::EncodeInternalID(next_ == 0 ? 0 : doc_ + 1, first);
        Segment::EncodeInternalID(skips[g].LastDoc, last);
        if (filter->PassOver(std::string_view(first, sizeof first),
                             std::string_view(last, sizeof last), static_cast<double>(maxima[g]))) {
          p_ = base_ + skips[g].End;
          doc_ = skips[g].LastDoc;
          next_ = static_cast<uint32_t>(
              std::min<size_t>((g + 1) * Segment::kPostingGroup, info_.NumPostings));
          *leftOut = true;
          continue;
        }
      }
      const size_t groupEnd = std::min<size_t>((g + 1) * Segment::kPostingGroup, info_.NumPostings);
      const size_t m = std::min(capacity - n, groupEnd - next_);
      decode(n, m);
      n += m;
    }
    return n;
  }

  // The next `count` postings of a list kept decoded, posting i of the run (from `at`) handed
  // to sink(i, doc, freq), group by group.
  template <class Sink>
  void denseRun(size_t at, size_t count, const Sink& sink) {
    if (count == 0)
      return;
    const Segment::Skip* skips = s_.Skips() + info_.Skips;
    size_t i = at;
    uint32_t idx = next_;
    uint32_t doc = doc_;
    while (i < at + count) {
      const uint32_t g = idx / Segment::kPostingGroup;
      const uint32_t base = g == 0 ? dense_.First : skips[g - 1].LastDoc;
      const size_t end =
          std::min<size_t>(at + count, i + Segment::kPostingGroup - idx % Segment::kPostingGroup);
      for (; i < end; ++i, ++idx) {
        doc = base + dense_.Offsets[idx];
        sink(i, doc, dense_.Freqs[idx]);
      }
    }
    next_ = idx;
    doc_ = doc;
    freq_ = dense_.Freqs[idx - 1];
  }

  void decodeOne() {
    if (dense_.Offsets != nullptr) {
      denseRun(0, 1, [](size_t, uint32_t, uint64_t) {});
      return;
    }
    Segment::DecodePosting(p_, doc_, freq_);
    if (withVectors_)
      compact_vectors::Unpack(vp_, vectorField_, termSize_, vectors_);
    ++next_;
  }

  // Jumps over the whole groups whose documents all come before `target`.
  void skipTo(uint32_t target) {
    if (info_.NumPostings <= Segment::kPostingGroup)
      return;
    const size_t groups = (info_.NumPostings + Segment::kPostingGroup - 1) / Segment::kPostingGroup;
    const Segment::Skip* skips = s_.Skips() + info_.Skips;
    const size_t from = next_ / Segment::kPostingGroup;
    const Segment::Skip* g =
        std::partition_point(skips + from, skips + groups,
                             [target](const Segment::Skip& k) { return k.LastDoc < target; });
    const size_t to = static_cast<size_t>(g - skips);
    if (to >= groups) {
      next_ = info_.NumPostings;
      return;
    }
    if (to > from) {
      p_ = base_ + skips[to - 1].End;
      doc_ = skips[to - 1].LastDoc;
      next_ = static_cast<uint32_t>(to * Segment::kPostingGroup);
    }
  }

  Result<TermFieldDoc*> fill(TermFieldDoc* into) {
    if (into == nullptr) {
      own_.Reset();
      into = &own_;
    }
    char id[Segment::kInternalIDBytes];
    Segment::EncodeInternalID(doc_, id);
    into->ID.append(id, sizeof id);
    into->Freq = freq_;
    const float norm = norms_[doc_];
    into->Norm = static_cast<double>(norm);
    if (withVectors_) {
      // The row's value again, parsed as the row reader parses it.
      value_.clear();
      AppendUvarint(value_, freq_);
      AppendUvarint(value_, std::bit_cast<uint32_t>(norm));
      value_.append(vectors_);
      TROVEL_RETURN_IF_ERROR(row_.parseV(value_, true));
      if (row_.hasVectors && !row_.vectors.empty()) {
        copyTermVectors(index_->fieldCache(), row_.vectors, into->Vectors);
      }
    }
    return into;
  }

  UpsideDownCouch* index_;
  const Segment& s_;
  uint16_t vectorField_;  // what its vector entries are packed against
  size_t termSize_;       // the term's bytes, which an entry may leave each occurrence to span
  Segment::TermInfo info_;
  const unsigned char* base_ = nullptr;        // the term's first posting
  const unsigned char* vectorBase_ = nullptr;  // its vector bytes
  const float* norms_ = nullptr;
  // The list decoded, when the segment keeps it so: then p_ is not read (next_ says where the
  // reader stands).
  Segment::DenseList dense_;
  const unsigned char* p_ = nullptr;   // the next posting
  const unsigned char* vp_ = nullptr;  // the next posting's vector bytes
  uint32_t next_ = 0;                  // its index among the term's postings
  uint32_t doc_ = 0;                   // the last document decoded (0 before the first)
  uint64_t freq_ = 0;
  std::string vectors_;           // the last posting's vector bytes, as the row holds them
  std::string value_;             // a row value rebuilt for its vectors, reused
  TermFrequencyRow row_;          // the vectors parsed from it, reused
  TermFieldDoc own_;              // filled when the caller passes no record
  mutable double shortMax_ = -1;  // MaxImpact of a list of one group, once read
  bool found_;
  bool withVectors_;
  bool closed_ = false;
};

// ---- document IDs

class SegmentDocIDReader final : public index::DocIDReader {
 public:
  // Every document.
  explicit SegmentDocIDReader(const Segment& s) : s_(s), end_(s.DocCount()) {}
  // Only the given ID texts that exist.
  SegmentDocIDReader(const Segment& s, const std::vector<std::string>& ids)
      : s_(s), onlyMode_(true) {
    for (const std::string& id : ids) {
      if (std::optional<uint32_t> n = s.DocNumber(id))
        only_.push_back(*n);
    }
    std::sort(only_.begin(), only_.end());
    only_.erase(std::unique(only_.begin(), only_.end()), only_.end());
    end_ = static_cast<uint32_t>(only_.size());
  }
  ~SegmentDocIDReader() override { (void)Close(); }

  Result<std::optional<IndexInternalID>> Next() override {
    if (pos_ >= end_)
      return std::optional<IndexInternalID>();
    const uint32_t n = onlyMode_ ? only_[pos_] : pos_;
    ++pos_;
    return std::optional<IndexInternalID>(Segment::InternalID(n));
  }

  Result<std::optional<IndexInternalID>> Advance(std::string_view id) override {
    const uint32_t target = s_.InternalLowerBound(id);
    pos_ = onlyMode_ ? static_cast<uint32_t>(std::lower_bound(only_.begin(), only_.end(), target) -
                                             only_.begin())
                     : target;
    return Next();
  }

  Result<void> Close() override { return {}; }
  size_t Size() const override { return sizeof(*this) + only_.capacity() * sizeof(uint32_t); }

 private:
  const Segment& s_;
  std::vector<uint32_t> only_;
  uint32_t pos_ = 0;
  uint32_t end_ = 0;
  bool onlyMode_ = false;
};

// ---- field dictionary

// The terms of one field from `lower` up to (not including) `upper`; no upper bound when it is
// absent. The cursor decodes each term straight into the entry handed out, and stands on the
// term last handed out until the following Next moves it on.
class SegmentFieldDict final : public index::FieldDict {
 public:
  // An empty dictionary.
  SegmentFieldDict() = default;
  SegmentFieldDict(const Segment& s, uint16_t field, std::string lower,
                   std::optional<std::string> upper)
      : cursor_(std::in_place, s, field, &entry_.Term),
        field_(field),
        lower_(std::move(lower)),
        upper_(std::move(upper)) {
    cursor_->Seek(lower_);
  }
  ~SegmentFieldDict() override { (void)Close(); }

  Result<const DictEntry*> Next() override {
    if (!cursor_ || ended_)
      return nullptr;
    if (handedOut_)
      cursor_->Next();
    handedOut_ = true;
    if (!cursor_->Valid() || !belowUpper()) {
      ended_ = true;
      return nullptr;
    }
    entry_.Count = cursor_->Count();
    return &entry_;
  }

  Result<const DictEntry*> Seek(std::string_view term) override {
    if (!cursor_)
      return nullptr;
    // The cursor decodes over the entry: a term viewing it is copied first.
    std::string copy;
    if (std::less_equal<>()(entry_.Term.data(), term.data()) &&
        std::less_equal<>()(term.data(), entry_.Term.data() + entry_.Term.size())) {
      copy.assign(term);
      term = copy;
    }
    cursor_->Seek(std::max(term, std::string_view(lower_)));
    handedOut_ = false;
    ended_ = false;
    below_ = std::string::npos;
    return Next();
  }

  Result<void> Close() override { return {}; }

  uint64_t Handle() const override {
    if (!cursor_ || ended_ || !handedOut_)
      return 0;
    return dictHandle(field_, cursor_->InfoOffset());
  }

 private:
  // Whether the cursor's term is below upper_. Terms that keep the first below_ bytes of the
  // last one compared differ from upper_ where it did, and are below it without a compare.
  bool belowUpper() {
    if (!upper_ || cursor_->Shared() >= below_)
      return true;
    const std::string_view term = cursor_->Term();
    const std::string_view upper = *upper_;
    if (term >= upper)
      return false;
    const size_t k = static_cast<size_t>(
        std::mismatch(term.begin(), term.end(), upper.begin(), upper.end()).first - term.begin());
    // A term that is a beginning of upper_ says nothing of the terms extending it.
    below_ = k < term.size() ? k + 1 : std::string::npos;
    return true;
  }

  DictEntry entry_;  // the one entry handed out, overwritten by each Next
  std::optional<Segment::TermCursor> cursor_;
  uint16_t field_ = 0;
  std::string lower_;
  std::optional<std::string> upper_;
  // The cursor's term has been handed out: Next moves on first.
  bool handedOut_ = false;
  // Next has returned null; until a Seek it keeps doing so.
  bool ended_ = false;
  size_t below_ = std::string::npos;
};

}  // namespace

SegmentReader::SegmentReader(UpsideDownCouch* index, std::shared_ptr<const Segment> segment,
                             std::unique_ptr<store::KVReader> rows, uint64_t docCount)
    : index_(index), segment_(std::move(segment)), rows_(index, std::move(rows), docCount) {}

SegmentReader::~SegmentReader() { (void)Close(); }

Result<void> SegmentReader::Close() {
  if (closed_)
    return {};
  closed_ = true;
  return rows_.Close();
}

Result<FieldLookup> SegmentReader::fieldNamed(std::string_view field) {
  for (const KnownField& k : knownFields_) {
    if (k.used && k.name == field)
      return FieldLookup{k.index, true};
  }
  TROVEL_ASSIGN_OR_RETURN(FieldLookup l, index_->fieldCache().FieldNamed(field, false));
  // A field not known yet may become known: only those found are kept.
  if (l.existed) {
    knownFields_[nextKnown_] = {std::string(field), l.index, true};
    nextKnown_ = (nextKnown_ + 1) % knownFields_.size();
  }
  return l;
}

Result<std::unique_ptr<index::TermFieldReader>> SegmentReader::TermFieldReader(
    std::string_view term, std::string_view field, bool includeFreq, bool includeNorm,
    bool includeTermVectors) {
  return TermFieldReaderAt(term, 0, field, includeFreq, includeNorm, includeTermVectors);
}

Result<std::unique_ptr<index::TermFieldReader>> SegmentReader::TermFieldReaderAt(
    std::string_view term, uint64_t handle, std::string_view field, bool /*includeFreq*/,
    bool /*includeNorm*/, bool includeTermVectors) {
  TROVEL_ASSIGN_OR_RETURN(FieldLookup l, fieldNamed(field));
  std::optional<Segment::TermInfo> info;
  if (l.existed) {
    // A handle of the field's dictionary says where the term's info is; any other, or none,
    // leaves the term to be looked up.
    if (const std::optional<size_t> at = handleOffset(handle, l.index))
      info = segment_->InfoAt(l.index, *at);
    else
      info = segment_->Find(l.index, term);
  }
  return std::unique_ptr<index::TermFieldReader>(std::make_unique<SegmentTermReader>(
      index_, *segment_, l.index, term.size(), info, includeTermVectors));
}

Result<std::unique_ptr<index::DocIDReader>> SegmentReader::DocIDReaderAll() {
  return std::unique_ptr<index::DocIDReader>(std::make_unique<SegmentDocIDReader>(*segment_));
}

Result<std::unique_ptr<index::DocIDReader>> SegmentReader::DocIDReaderOnly(
    const std::vector<std::string>& ids) {
  return std::unique_ptr<index::DocIDReader>(std::make_unique<SegmentDocIDReader>(*segment_, ids));
}

Result<std::unique_ptr<index::FieldDict>> SegmentReader::FieldDict(std::string_view field) {
  return FieldDictRange(field, std::nullopt, std::nullopt);
}

Result<bool> SegmentReader::VisitSpellings(std::string_view field, std::u32string_view word,
                                           int maxEdits, size_t minLetters,
                                           const SpellingVisitor& visit) {
  TROVEL_ASSIGN_OR_RETURN(FieldLookup l, fieldNamed(field));
  if (!l.existed || !segment_->HasField(l.index))
    return segment_->HasSpellings();  // a field without terms: none to visit
  const SpellingTable* t = segment_->Spellings(l.index);
  if (t == nullptr)
    return false;
  t->Visit(word, maxEdits, minLetters, [&](std::string_view term, uint32_t infoAt) {
    const std::optional<Segment::TermInfo> info = segment_->InfoAt(l.index, infoAt);
    visit(term, info ? info->Count : 0, dictHandle(l.index, infoAt));
  });
  return true;
}

Result<std::unique_ptr<index::FieldDict>> SegmentReader::FieldDictPrefix(std::string_view field,
                                                                         std::string_view prefix) {
  return FieldDictRange(field, prefix, prefix);
}

Result<std::unique_ptr<index::FieldDict>> SegmentReader::FieldDictRange(
    std::string_view field, std::optional<std::string_view> start,
    std::optional<std::string_view> end) {
  TROVEL_ASSIGN_OR_RETURN(FieldLookup l, fieldNamed(field));
  if (!l.existed || !segment_->HasField(l.index))
    return std::unique_ptr<index::FieldDict>(std::make_unique<SegmentFieldDict>());
  // The row reader's bounds in term space: no end is every term below 0xff; an end of 0xff
  // bytes alone runs to the field's last term; any other end is the end increased by one (an
  // empty end bounds nothing in).
  std::optional<std::string> upper;
  if (!end) {
    upper = std::string("\xff", 1);
  } else if (end->empty() || !std::all_of(end->begin(), end->end(),
                                          [](char c) { return static_cast<uint8_t>(c) == 0xff; })) {
    upper = incrementBytes(std::string(*end));
  }
  return std::unique_ptr<index::FieldDict>(std::make_unique<SegmentFieldDict>(
      *segment_, l.index, std::string(start.value_or(std::string_view())), std::move(upper)));
}

Result<std::unique_ptr<document::Document>> SegmentReader::Document(std::string_view id) {
  const std::optional<uint32_t> n = Segment::DecodeInternalID(id);
  if (!n || *n >= segment_->DocCount())
    return std::unique_ptr<document::Document>();
  // The document exists: its back index row may be the segment's alone.
  const std::string_view ext = segment_->DocID(*n);
  if (!segment_->HasStored())
    return rows_.StoredDocument(ext);
  auto doc = std::make_unique<document::Document>(std::string(ext));
  std::string key = StoredRow::ScanPrefixForDoc(ext);
  const size_t prefix = key.size();
  Status st;
  segment_->VisitStored(*n, [&](std::string_view suffix, std::string_view value) {
    if (!st.ok())
      return;
    key.resize(prefix);
    key.append(suffix);
    st = rows_.AddStoredField(*doc, key, value);
  });
  if (!st.ok())
    return st;
  return doc;
}

Status SegmentReader::DocumentVisitFieldTerms(std::string_view id,
                                              const std::vector<std::string>& fields,
                                              const DocumentFieldTermVisitor& visitor) {
  const std::optional<uint32_t> n = Segment::DecodeInternalID(id);
  if (!n || *n >= segment_->DocCount())
    return Status();
  if (!segment_->HasBackIndex())
    return rows_.DocumentVisitFieldTerms(segment_->DocID(*n), fields, visitor);
  // As the row reader visits the back index row.
  const WantedFields wanted = index_->fieldCache().Wanted(fields);
  if (wanted.Empty())
    return Status();
  segment_->VisitBackIndexTerms(*n, [&](uint16_t field, std::string_view term) {
    if (const std::string_view* name = wanted.NameOf(field))
      visitor(*name, term);
  });
  return Status();
}

Result<std::unique_ptr<index::DocValueReader>> SegmentReader::DocValueReader(
    const std::vector<std::string>& fields) {
  return std::unique_ptr<index::DocValueReader>(
      std::make_unique<index::FieldTermsDocValueReader>(this, fields));
}

Result<std::string> SegmentReader::ExternalID(std::string_view id) {
  const std::optional<uint32_t> n = Segment::DecodeInternalID(id);
  if (!n || *n >= segment_->DocCount())
    return Status::Error("unknown internal ID");
  return std::string(segment_->DocID(*n));
}

Result<std::optional<IndexInternalID>> SegmentReader::InternalID(std::string_view id) {
  const std::optional<uint32_t> n = segment_->DocNumber(id);
  if (!n)
    return std::optional<IndexInternalID>();
  return std::optional<IndexInternalID>(Segment::InternalID(*n));
}

}  // namespace trovel::index::upsidedown
