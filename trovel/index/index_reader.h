// What searchers read: a snapshot of an index, its posting lists, document IDs, term
// dictionaries, stored documents and per-document terms. The index type behind it decides the
// storage; searchers and queries see only these interfaces.
//
// Every reader object (IndexReader, TermFieldReader, DocIDReader, FieldDict) is a cursor or
// holds cursors: it is closed after use, Close() may be called twice, and the destructor closes
// quietly. An IndexReader may be shared by threads for making readers; each TermFieldReader,
// DocIDReader and FieldDict is used by one thread at a time and must be closed before its
// IndexReader.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/base/status.h"

namespace trovel::document {
class Document;
}  // namespace trovel::document

namespace trovel::index {

// Identifies a document inside one index. For the "upside_down" index type it is exactly the
// bytes of the document's ID text. Internal IDs order by unsigned byte comparison, the order in
// which every reader hands out documents.
using IndexInternalID = std::string;

// One occurrence of a term in a document, present only when term vectors were asked for.
struct TermFieldVector {
  // Name of the field the occurrence came from (for a composite field, the source field).
  std::string Field;
  std::vector<uint64_t> ArrayPositions;
  uint64_t Pos = 0;
  uint64_t Start = 0;
  uint64_t End = 0;

  bool operator==(const TermFieldVector&) const = default;
};

// One posting: a document holding a term in a field. A plain record that readers fill in place
// so that a scan reuses one record (and its ID storage) for every posting.
struct TermFieldDoc {
  std::string Term;
  IndexInternalID ID;
  // Occurrences of the term in the field.
  uint64_t Freq = 0;
  // The field-length norm stored by the writer (1 / sqrt(field length)).
  double Norm = 0;
  // Filled only when term vectors were asked for and the posting carries them.
  std::vector<TermFieldVector> Vectors;

  // Empties every field but keeps the storage of Term, ID and Vectors for reuse.
  void Reset() {
    Term.clear();
    ID.clear();
    Freq = 0;
    Norm = 0;
    Vectors.clear();
  }

  // Estimate in bytes of the memory held.
  size_t Size() const;
};

// A run of postings read in one call, for scans that score many postings at once. Posting i's
// ID is the bytes of IDs from IDEnd[i - 1] (0 for the first) to IDEnd[i]; at least kIDPadding
// zero bytes follow the last ID, so a reader of an ID may load 8 bytes from any ID's start.
// Frequencies and norms as in TermFieldDoc. Width, when not 0, is the length every ID of the
// batch has, so that ID i starts at byte i * Width (IDEnd is filled all the same); a reader
// that does not say leaves it 0. A batch is reused from call to call, keeping its storage.
struct TermFieldDocBatch {
  static constexpr size_t kCapacity = 256;
  static constexpr size_t kIDPadding = 8;

  // Leaves the arrays unset (nothing reads past Size).
  TermFieldDocBatch() {}

  size_t Size = 0;
  uint32_t Width = 0;
  std::string IDs;
  uint32_t IDEnd[kCapacity];
  uint64_t Freq[kCapacity];
  double Norm[kCapacity];

  std::string_view ID(size_t i) const {
    const uint32_t start = i == 0 ? 0 : IDEnd[i - 1];
    return std::string_view(IDs.data() + start, IDEnd[i] - start);
  }
  // Empties the batch, keeping the storage of IDs.
  void Clear() {
    Size = 0;
    Width = 0;
  }
  // REQUIRES: Size < kCapacity
  void Add(std::string_view id, uint64_t freq, double norm) {
    const size_t at = Size == 0 ? 0 : IDEnd[Size - 1];
    const size_t end = at + id.size();
    if (end + kIDPadding > IDs.size()) [[unlikely]]
      IDs.resize(std::max(2 * IDs.size(), end + kIDPadding + 1024));
    std::memcpy(IDs.data() + at, id.data(), id.size());
    IDEnd[Size] = static_cast<uint32_t>(end);
    Freq[Size] = freq;
    Norm[Size] = norm;
    ++Size;
  }
  // Zeroes the padding; call once the last posting is in.
  void Seal() {
    const size_t end = Size == 0 ? 0 : IDEnd[Size - 1];
    if (end + kIDPadding > IDs.size())
      IDs.resize(end + kIDPadding);
    std::memset(IDs.data() + end, 0, kIDPadding);
  }
};

// A run of postings read as document numbers (TermFieldReader::NextNumbers): posting i is of
// document Docs[i], with Values[i] its impact sqrt(Freq) * Norm (the square root as std::sqrt
// gives it, times the norm widened to a double). A searcher may overwrite Values with its scores.
struct NumberBatch {
  static constexpr size_t kCapacity = TermFieldDocBatch::kCapacity;

  // Leaves the arrays unset (nothing reads past Size).
  NumberBatch() {}

  size_t Size = 0;
  uint32_t Docs[kCapacity];
  double Values[kCapacity];
};

// A term's postings as a bit per document, for reads out of document order
// (TermFieldReader::Dense): document d has a posting when Has(d), and Impact(d) is the value
// NextNumbers gives that posting.
struct DenseDocs {
  const uint64_t* Bits = nullptr;   // bit d % 64 of word d / 64; null: the reader keeps none
  const uint32_t* Ranks = nullptr;  // per word of Bits, the postings before it
  const float* Maxima = nullptr;    // per word of Bits, no impact of its documents above it
  const uint8_t* Freqs = nullptr;   // per posting
  const float* Norms = nullptr;     // per document
  const double* Roots = nullptr;    // SmallRoots()
  uint32_t Words = 0;               // of Bits
  uint32_t Last = 0;                // the last document with a posting

  bool Has(uint32_t d) const { return (d >> 6) < Words && ((Bits[d >> 6] >> (d & 63)) & 1) != 0; }
  // REQUIRES: Has(d)
  double Impact(uint32_t d) const {
    const uint64_t below = Bits[d >> 6] & ((uint64_t{1} << (d & 63)) - 1);
    const uint32_t posting = Ranks[d >> 6] + static_cast<uint32_t>(std::popcount(below));
    return Roots[Freqs[posting]] * static_cast<double>(Norms[d]);
  }
};

// One term of a field dictionary with the number of documents holding it.
struct DictEntry {
  std::string Term;
  uint64_t Count = 0;
};

// Called with (field name, term) for every visited term. The views live only for the call.
using DocumentFieldTermVisitor = std::function<void(std::string_view field, std::string_view term)>;

// Decides which runs of postings a reader may leave out unseen (TermFieldReader::
// NextBatchFiltered): a run's documents lie from `first` to `last` (internal IDs), and none of
// its postings has an impact, sqrt(Freq) * Norm, above `maxImpact`.
class PostingFilter {
 public:
  virtual bool PassOver(std::string_view first, std::string_view last, double maxImpact) = 0;

 protected:
  ~PostingFilter() = default;
};

// The postings of one term in one field, in ascending internal-ID order.
//
// A new reader stands before its first posting. Next(into) and Advance(id, into) fill `into`
// (or, when it is null, a record the reader owns, valid until the next call) and return it, or
// return null at the end; null stays null on later calls. The reader *appends* the document's ID
// to into->ID, so callers pass a record whose ID has been emptied (TermFieldDoc::Reset keeps its
// storage); Freq and Norm are overwritten, Vectors is replaced only when the posting carries
// vectors, and Term is left alone.
class TermFieldReader {
 public:
  TermFieldReader() = default;
  TermFieldReader(const TermFieldReader&) = delete;
  TermFieldReader& operator=(const TermFieldReader&) = delete;
  virtual ~TermFieldReader() = default;

  // The first posting whose ID is not less than `id`; the following Next gives the one after it.
  virtual Result<TermFieldDoc*> Advance(std::string_view id, TermFieldDoc* into) = 0;
  virtual Result<void> Close() = 0;
  // Number of documents holding the term in the field (0 for an absent term).
  virtual uint64_t Count() const = 0;
  virtual Result<TermFieldDoc*> Next(TermFieldDoc* into) = 0;
  // The next postings, as many as fit, into `batch` (cleared first, then sealed): the same
  // postings, in the same order, as that many calls of Next, term vectors left out. Returns the
  // number read, 0 only at the end; an error drops the postings of the failing call. Next,
  // Advance and NextBatch may be mixed. The default calls Next.
  virtual Result<size_t> NextBatch(TermFieldDocBatch& batch);
  // As NextBatch, but the reader may offer `filter` runs of postings it could read past unseen
  // and leave out those the filter passes over, and then sets *leftOut. The postings it gives
  // are those NextBatch would, less those left out. The default is NextBatch.
  virtual Result<size_t> NextBatchFiltered(TermFieldDocBatch& batch, PostingFilter& filter,
                                           bool* leftOut);
  // No posting still to come of a document from `first` to `last` (internal IDs) has an impact,
  // sqrt(Freq) * Norm, above this: -infinity when the reader knows there is none, infinity when
  // it cannot say.
  virtual double MaxImpactIn(std::string_view first, std::string_view last) const;
  // Whether NextNumbers works: the reader's internal IDs are its documents' numbers as four
  // big-endian bytes, and it reads no term vectors.
  virtual bool GivesNumbers() const { return false; }
  // The postings NextBatchFiltered would give (NextBatch's when `filter` is null), as document
  // numbers and impacts, without their IDs' bytes. REQUIRES: GivesNumbers(); the default fails.
  virtual Result<size_t> NextNumbers(NumberBatch& batch, PostingFilter* filter, bool* leftOut);
  // The whole list as bits, whatever has been read, when the reader keeps it so (Bits null
  // otherwise, the default). REQUIRES: GivesNumbers()
  virtual DenseDocs Dense() const { return {}; }
  // Estimate in bytes of the memory held, for the engine's accounting.
  virtual size_t Size() const = 0;
};

// Document IDs in ascending internal-ID order. A new reader stands before its first ID; each
// call returns a fresh copy of the ID, or an empty optional at the end.
class DocIDReader {
 public:
  DocIDReader() = default;
  DocIDReader(const DocIDReader&) = delete;
  DocIDReader& operator=(const DocIDReader&) = delete;
  virtual ~DocIDReader() = default;

  // The first ID not less than `id`.
  virtual Result<std::optional<IndexInternalID>> Advance(std::string_view id) = 0;
  virtual Result<void> Close() = 0;
  virtual Result<std::optional<IndexInternalID>> Next() = 0;
  virtual size_t Size() const = 0;
};

// The terms of one field in byte order with their document counts, within the bounds the
// dictionary was opened with (a prefix or a range). Next and Seek return the reader's one entry,
// overwritten by the following call (read it before calling again), or null at the end; null
// stays null on later Next calls.
class FieldDict {
 public:
  FieldDict() = default;
  FieldDict(const FieldDict&) = delete;
  FieldDict& operator=(const FieldDict&) = delete;
  virtual ~FieldDict() = default;

  virtual Result<void> Close() = 0;
  virtual Result<const DictEntry*> Next() = 0;
  // The first term not less than `term` within the bounds (a term before them gives the first
  // term in them), or null when there is none; the following Next gives the term after it. May
  // move backwards as well as forwards. Walks that skip whole runs of terms (every term with a
  // given beginning) rely on this costing about one lookup, never a scan of the skipped terms.
  virtual Result<const DictEntry*> Seek(std::string_view term) = 0;
  // A note of where the entry last handed out is, for IndexReader::TermFieldReaderAt of the
  // reader that opened the dictionary, or 0 when the dictionary keeps none.
  virtual uint64_t Handle() const { return 0; }
};

// Visits the indexed terms of a fixed list of fields, document by document.
class DocValueReader {
 public:
  virtual ~DocValueReader() = default;
  virtual Status VisitDocValues(std::string_view id, const DocumentFieldTermVisitor& visitor) = 0;
};

// A snapshot of an index: documents indexed after it was made are invisible to it. Readers made
// from it must be closed before it is.
class IndexReader {
 public:
  IndexReader() = default;
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;
  virtual ~IndexReader() = default;

  virtual Result<void> Close() = 0;
  // Number of documents in the snapshot.
  virtual Result<uint64_t> DocCount() const = 0;
  // Every document.
  virtual Result<std::unique_ptr<index::DocIDReader>> DocIDReaderAll() = 0;
  // The given documents that exist (duplicates and absent IDs are skipped).
  virtual Result<std::unique_ptr<index::DocIDReader>> DocIDReaderOnly(
      const std::vector<std::string>& ids) = 0;
  virtual Result<std::unique_ptr<index::DocValueReader>> DocValueReader(
      const std::vector<std::string>& fields) = 0;
  // The stored fields of a document, or null (and no error) when there is no such document.
  virtual Result<std::unique_ptr<document::Document>> Document(std::string_view id) = 0;
  // Calls visitor(field, term) for the indexed terms of the named fields of one document; an
  // absent document visits nothing. Unknown field names are ignored.
  virtual Status DocumentVisitFieldTerms(std::string_view id,
                                         const std::vector<std::string>& fields,
                                         const DocumentFieldTermVisitor& visitor) = 0;
  // The external ID text of an internal ID.
  virtual Result<std::string> ExternalID(std::string_view id) = 0;
  // Every term of the field.
  virtual Result<std::unique_ptr<index::FieldDict>> FieldDict(std::string_view field) = 0;
  // The terms of the field beginning with `prefix`.
  virtual Result<std::unique_ptr<index::FieldDict>> FieldDictPrefix(std::string_view field,
                                                                    std::string_view prefix) = 0;
  // The terms t with start <= t, and t < end or t beginning with end. An absent bound does not
  // limit.
  virtual Result<std::unique_ptr<index::FieldDict>> FieldDictRange(
      std::string_view field, std::optional<std::string_view> start,
      std::optional<std::string_view> end) = 0;
  // Names of every field known to the index, by field index.
  virtual Result<std::vector<std::string>> Fields() = 0;
  // The value set with SetInternal, or an empty optional.
  virtual Result<std::optional<std::string>> GetInternal(std::string_view key) = 0;
  // The internal ID of an external one, or an empty optional when there is no such document.
  virtual Result<std::optional<IndexInternalID>> InternalID(std::string_view id) = 0;
  // The postings of `term` in `field`. An unknown field or term gives a reader with no postings.
  // Frequencies and norms are always delivered; includeFreq and includeNorm are hints.
  virtual Result<std::unique_ptr<index::TermFieldReader>> TermFieldReader(
      std::string_view term, std::string_view field, bool includeFreq, bool includeNorm,
      bool includeTermVectors) = 0;
  // As TermFieldReader, for a term a dictionary of this reader's field handed out with
  // `handle` (FieldDict::Handle; 0 for none), which lets the reader skip looking the term up.
  // The default looks it up.
  virtual Result<std::unique_ptr<index::TermFieldReader>> TermFieldReaderAt(
      std::string_view term, uint64_t handle, std::string_view field, bool includeFreq,
      bool includeNorm, bool includeTermVectors);
  // The terms of the field that may be within `maxEdits` edits of `word` and have `minLetters`
  // code points or more (the candidates of SpellingTable::Visit: every such term is among
  // them), visit(term, document count, dictionary handle) for each. False when the reader keeps
  // no such table of the field, the default: the caller walks the dictionary instead.
  using SpellingVisitor = std::function<void(std::string_view, uint64_t, uint64_t)>;
  virtual Result<bool> VisitSpellings(std::string_view /*field*/, std::u32string_view /*word*/,
                                      int /*maxEdits*/, size_t /*minLetters*/,
                                      const SpellingVisitor& /*visit*/) {
    return false;
  }
};

// A DocValueReader over any reader: each document's terms of the fields come from
// IndexReader::DocumentVisitFieldTerms. Borrows the reader, which must outlive it.
class FieldTermsDocValueReader final : public DocValueReader {
 public:
  FieldTermsDocValueReader(IndexReader* reader, std::vector<std::string> fields)
      : reader_(reader), fields_(std::move(fields)) {}

  Status VisitDocValues(std::string_view id, const DocumentFieldTermVisitor& visitor) override;

 private:
  IndexReader* reader_;
  std::vector<std::string> fields_;
};

}  // namespace trovel::index
