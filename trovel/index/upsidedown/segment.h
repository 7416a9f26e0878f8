// A frozen, read-optimised copy of an index's postings and dictionaries: the segment.
//
// Documents get dense numbers 0..N-1 in the byte order of their IDs, so ascending numbers are
// ascending IDs and every tie-break by ID stays as it is. The segment's internal IDs are those
// numbers as 4 bytes big-endian, which sort like the numbers.
//
// Per field: a term dictionary in key order, front-coded in blocks of kTermBlock terms (each
// block begins with a whole term, so a seek bisects the blocks' first terms; an exact lookup
// hashes to the term's ordinal instead), each term with its document count and where its
// postings start; the field-length norm once per document. Per term: postings as varints,
// groups of kPostingGroup documents with one skip entry per group for Advance. A posting is
// ((doc delta << 1) | (freq == 1)), followed by the frequency when it is not 1. A segment built
// with group maxima keeps, per skip entry, the greatest impact of the group's postings, so that
// a search wanting only the best hits can pass over groups that cannot hold one.
//
// A segment a load made holds each document's back index too (its terms as numbers standing for
// dictionary ordinals, so no term's bytes are repeated per document) and its stored rows; what the
// segment does not hold (internal values, and the back index and stored rows of a segment made from
// rows) the rows still answer. It is immutable once built: any number of threads read it at once.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/base/coding.h"
#include "trovel/base/status.h"
#include "trovel/index/spelling_table.h"
#include "trovel/index/store/kvstore.h"
#include "trovel/index/upsidedown/back_index.h"

namespace trovel::index::upsidedown {

class SegmentBuilder;

// A document's back index in compact form: a varint count of terms entries, each a varint
// field, a varint count and that many varint term numbers (in the row's order); then a varint
// count of stored entries, each a varint field, a varint count and that many varint array
// positions. The term numbers are the chunk's while a chunk is gathered and the load's after;
// a segment keeps the load's, with a table from each to its ordinal in the field's dictionary.
namespace compact_back_index {

// Appends the entry at p (advancing p) to `out` with every term number n of field f replaced by
// map(f, n).
template <typename Map>
void Translate(const unsigned char*& p, std::string& out, Map&& map) {
  const uint64_t entries = ReadUvarint64Unchecked(p);
  AppendUvarint(out, entries);
  for (uint64_t e = 0; e < entries; ++e) {
    const uint64_t field = ReadUvarint64Unchecked(p);
    const uint64_t terms = ReadUvarint64Unchecked(p);
    AppendUvarint(out, field);
    AppendUvarint(out, terms);
    for (uint64_t t = 0; t < terms; ++t)
      AppendUvarint(
          out, map(static_cast<uint16_t>(field), static_cast<uint32_t>(ReadUvarint64Unchecked(p))));
  }
  const uint64_t stored = ReadUvarint64Unchecked(p);
  AppendUvarint(out, stored);
  for (uint64_t e = 0; e < stored; ++e) {
    AppendUvarint(out, ReadUvarint64Unchecked(p));
    const uint64_t positions = ReadUvarint64Unchecked(p);
    AppendUvarint(out, positions);
    for (uint64_t a = 0; a < positions; ++a) AppendUvarint(out, ReadUvarint64Unchecked(p));
  }
}

// f(field, term number) for each term of the entry at p, in the entry's order.
template <typename F>
void VisitTerms(const unsigned char* p, F&& f) {
  const uint64_t entries = ReadUvarint64Unchecked(p);
  for (uint64_t e = 0; e < entries; ++e) {
    const auto field = static_cast<uint16_t>(ReadUvarint64Unchecked(p));
    for (uint64_t terms = ReadUvarint64Unchecked(p); terms > 0; --terms)
      f(field, static_cast<uint32_t>(ReadUvarint64Unchecked(p)));
  }
}

// Decodes the entry at p (advancing p) into the entries of a back index row, each term number n
// of field f given as text(f, n).
template <typename Text>
void Decode(const unsigned char*& p, std::vector<BackIndexTermsEntry>& termsEntries,
            std::vector<BackIndexStoreEntry>& storedEntries, Text&& text) {
  termsEntries.resize(ReadUvarint64Unchecked(p));
  for (BackIndexTermsEntry& e : termsEntries) {
    const auto field = static_cast<uint16_t>(ReadUvarint64Unchecked(p));
    e.Field = field;
    e.Terms.resize(ReadUvarint64Unchecked(p));
    for (std::string& t : e.Terms)
      t.assign(text(field, static_cast<uint32_t>(ReadUvarint64Unchecked(p))));
  }
  storedEntries.resize(ReadUvarint64Unchecked(p));
  for (BackIndexStoreEntry& e : storedEntries) {
    e.Field = static_cast<uint32_t>(ReadUvarint64Unchecked(p));
    e.ArrayPositions.resize(ReadUvarint64Unchecked(p));
    for (uint64_t& a : e.ArrayPositions) a = ReadUvarint64Unchecked(p);
  }
}

}  // namespace compact_back_index

// A posting's term vectors in compact form. The rows hold them as the varints field, position,
// start, end, the count of array positions and the positions, for each occurrence. Compact, a
// posting's entry begins with a varint h:
//   h even: the row's bytes follow as they are, h >> 1 of them;
//   h odd: h >> 3 occurrences, none with array positions and all of one field, which is the
//   entry's field unless bit 1 of h is set (then a varint field follows); then per occurrence the
//   varints position - previous position (0 before the first), the start (the first) or
//   zigzag(start - previous end) (the others), and end - start unless bit 2 of h is set (then
//   every occurrence spans as many bytes as the term has).
// Occurrences in text order take 2 to 4 bytes this way instead of 5 to 7. Bytes that would not
// come back byte for byte (not canonical varints, positions going back, ...) are kept as they
// are.
namespace compact_vectors {

// Appends the entry for the row's vector bytes `row`, the entry's field being `field` and its
// term `termSize` bytes long.
void Pack(std::string_view row, uint16_t field, size_t termSize, std::string& out);
// One occurrence of a term as a row's vector bytes hold it.
struct Occurrence {
  uint64_t field, pos, start, end;
  std::span<const uint64_t> arrayPositions;
};
// Pack of the row bytes that `occurrences` make, without making them (but where the entry
// keeps them as they are).
void PackOccurrences(std::span<const Occurrence> occurrences, uint16_t field, size_t termSize,
                     std::string& out);
// The row's vector bytes of the entry at p (advancing p) into `out` (replacing its content).
void Unpack(const unsigned char*& p, uint16_t field, size_t termSize, std::string& out);
// Steps p over one entry.
void Skip(const unsigned char*& p);
// Steps p over the rest of an entry whose header h was read.
void SkipAfter(uint64_t h, const unsigned char*& p);

}  // namespace compact_vectors

// An allocator whose elements are made without a value (a char is left as it is): an arena
// sized at once for what a build will write into it then takes memory only where the build has
// written so far.
template <typename T>
struct NoValueAllocator : std::allocator<T> {
  using value_type = T;
  NoValueAllocator() = default;
  template <typename U>
  NoValueAllocator(const NoValueAllocator<U>&) noexcept {}
  template <typename U>
  struct rebind {
    using other = NoValueAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ArenaBytes = std::vector<char, NoValueAllocator<char>>;

// Bytes in blocks of a fixed size, each entry whole in one block, addressed by 32 bits:
// block << 16 | offset. Nothing is copied as they grow; an entry over a block's size has a
// block of its own.
class ByteBlocks {
 public:
  static constexpr size_t kBlock = size_t{1} << 16;
  size_t BlockCount() const { return blocks_.size(); }
  // Hands the whole pages of block b back to the system, none of its entries being read again:
  // freed to the heap, they would stay the process's. The block itself is freed with the others.
  void Discard(uint32_t b);
  // Room for `bytes` more, and its address in `at`; null when the blocks are used up.
  char* Room(size_t bytes, uint32_t& at);
  const unsigned char* At(uint32_t at) const {
    return reinterpret_cast<const unsigned char*>(blocks_[at >> 16].bytes.get()) + (at & 0xffff);
  }
  // Estimate in bytes of the memory held.
  size_t Size() const;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t capacity = 0;
  };
  std::vector<Block> blocks_;
};

class Segment {
 public:
  static constexpr size_t kTermBlock = 16;
  static constexpr size_t kPostingGroup = 128;
  static constexpr size_t kInternalIDBytes = 4;

  // One term's entry in a field dictionary.
  struct TermInfo {
    uint64_t Count = 0;     // documents holding the term, as the dictionary row says
    uint64_t Postings = 0;  // offset of the first posting in the postings arena
    uint64_t Vectors = 0;   // offset of the first posting's vector bytes in the vector arena
    uint32_t NumPostings = 0;
    uint32_t Skips = 0;  // index of the term's first skip entry (terms of > 1 group)
  };

  // One skip entry: the last document of a group and the arena offset just past the group.
  struct Skip {
    uint32_t LastDoc;
    uint32_t End;  // relative to the term's first posting
  };

  // Builds the segment from every row of `kv`: the back index rows number the documents, the
  // dictionary rows give the terms and their counts, the term frequency rows the postings.
  // Fails (and the rows keep serving) when the rows hold something the segment cannot stand for
  // faithfully (see SegmentBuilder).
  static Result<std::shared_ptr<const Segment>> Build(const store::KVReader& kv,
                                                      bool groupMaxima = false);

  uint32_t DocCount() const { return static_cast<uint32_t>(idEnd_.size()); }
  // The ID of document n. REQUIRES: n < DocCount()
  std::string_view DocID(uint32_t n) const {
    const uint32_t start = n == 0 ? 0 : idEnd_[n - 1];
    return std::string_view(ids_.data() + start, idEnd_[n] - start);
  }
  // The number of the document with this ID, if any.
  std::optional<uint32_t> DocNumber(std::string_view id) const;
  // The first document whose ID is not less than `id` (DocCount() when there is none).
  uint32_t LowerBound(std::string_view id) const;

  // The internal ID of document n.
  static void EncodeInternalID(uint32_t n, char* out) {
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
  }
  static std::string InternalID(uint32_t n) {
    std::string s(kInternalIDBytes, '\0');
    EncodeInternalID(n, s.data());
    return s;
  }
  // The document number of a well-formed internal ID.
  static std::optional<uint32_t> DecodeInternalID(std::string_view id);
  // The first document whose internal ID is not less than the bytes `id` (any bytes).
  uint32_t InternalLowerBound(std::string_view id) const;

  // Fields are numbered by the index's field indexes; a field without terms has none here.
  size_t FieldCount() const { return fields_.size(); }
  bool HasField(uint16_t field) const { return field < fields_.size(); }
  // The term's entry, if the field's dictionary has it.
  std::optional<TermInfo> Find(uint16_t field, std::string_view term) const;
  // The entry whose info a cursor of the field found at `offset` (TermCursor::InfoOffset), or
  // nothing for an offset past the field's dictionary.
  std::optional<TermInfo> InfoAt(uint16_t field, size_t offset) const;
  // Norm of document n in the field, for a document holding a term of it.
  const float* Norms(uint16_t field) const {
    return field < fields_.size() && !fields_[field].norms.empty() ? fields_[field].norms.data()
                                                                   : nullptr;
  }
  // A field's norms by document as a build holds them until the segment is made: a code per
  // document into a table of the field's distinct norms, or (a field of more than 65,536
  // distinct norms) the norms themselves.
  struct FieldNorms {
    std::vector<float> table;
    std::vector<uint16_t> codes;  // by document; empty for a field without postings
    std::vector<float> direct;    // by document, when there are no codes
    // Of norm bits by document (none: a field without postings).
    static FieldNorms Of(const std::vector<uint32_t>& bits);
    size_t Size() const { return codes.empty() ? direct.size() : codes.size(); }
    float At(size_t n) const { return codes.empty() ? direct[n] : table[codes[n]]; }
  };
  // The field a field's vector entries are packed against (compact_vectors): its own, or the
  // field whose terms' lists it shares where a document gave both the same postings.
  uint16_t VectorField(uint16_t field) const {
    return field < fields_.size() ? fields_[field].vectorField : field;
  }
  const char* PostingsArena() const { return postings_.data(); }
  const Skip* Skips() const { return skips_.data(); }
  // Per skip entry (index-aligned with Skips()), the greatest Impact of the group's postings in
  // any field reading the list, rounded up to a float; null in a segment built without them.
  const float* GroupMaxima() const { return groupMax_.empty() ? nullptr : groupMax_.data(); }

  // A segment with group maxima also keeps its longest lists decoded (those of at least
  // kDenseAtLeast postings and of a sixteenth of the documents, every frequency below 256, each
  // group spanning fewer than 65,536 documents), for reads without varints: posting i's document
  // is Base(i) + Offsets[i], its frequency Freqs[i], where Base is First for the first group and
  // the group before's last document for the others. Such a list is also kept as a bit per
  // document, for reads out of order: document d has a posting when bit d % 64 of Bits[d / 64]
  // is set, and it is posting Ranks[d / 64] plus the bits set below it in that word. Per word,
  // Maxima holds the greatest impact of its documents in any field reading the list, rounded up
  // to a float (0 for a word without one).
  static constexpr uint32_t kDenseAtLeast = 2 * kPostingGroup;
  struct DenseList {
    const uint16_t* Offsets = nullptr;  // null: the list is not kept so
    const uint8_t* Freqs = nullptr;
    uint32_t First = 0;
    const uint64_t* Bits = nullptr;  // (DocCount() + 63) / 64 words
    const uint32_t* Ranks = nullptr;
    const float* Maxima = nullptr;
    uint32_t Last = 0;  // the list's last document
  };
  DenseList Dense(const TermInfo& info) const;
  // A segment with group maxima also keeps a spelling table of each field's terms, each term's
  // reference its info's offset (TermCursor::InfoOffset, InfoAt); null without.
  const SpellingTable* Spellings(uint16_t field) const {
    return field < spellings_.size() ? &spellings_[field] : nullptr;
  }
  bool HasSpellings() const { return !spellings_.empty(); }
  // A posting's impact: what term scores grow with, sqrt(freq) * norm.
  static double Impact(uint64_t freq, float norm) {
    return std::sqrt(static_cast<double>(freq)) * static_cast<double>(norm);
  }
  // The least float not below x.
  static float FloatAtLeast(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x)
      f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
  }
  // Per posting, in posting order, its term vectors as compact_vectors entries.
  const char* VectorArena() const { return vectors_.data(); }

  // Decodes one posting at p (advancing it) onto the previous document `doc`. Inline: the
  // term reader's batch loop runs it once per posting.
  static void DecodePosting(const unsigned char*& p, uint32_t& doc, uint64_t& freq) {
    const uint64_t code = ReadUvarint64Unchecked(p);
    doc += static_cast<uint32_t>(code >> 1);
    freq = (code & 1) != 0 ? 1 : ReadUvarint64Unchecked(p);
  }

  // A cursor over the terms of one field, in byte order. Positioned by Seek; Valid() until it
  // runs off the end. The term is decoded in place over the one before it, in the cursor's own
  // string or in one the caller lends (a reader handing terms out in a string of its own then
  // copies none); Term() lives until the next Next or Seek. Not copyable: it may point into
  // itself.
  class TermCursor {
   public:
    TermCursor(const Segment& s, uint16_t field) : TermCursor(s, field, nullptr) {}
    // Decodes the terms into *term (when not null), which outlives the cursor and which nothing
    // else changes while the cursor is used.
    TermCursor(const Segment& s, uint16_t field, std::string* term)
        : s_(s), field_(field), term_(term != nullptr ? term : &own_) {
      if (field < s.fields_.size()) {
        dict_ = s.fields_[field].dict.data();
        dictSize_ = s.fields_[field].dict.size();
      }
    }
    TermCursor(const TermCursor&) = delete;
    TermCursor& operator=(const TermCursor&) = delete;

    // The first term not less than `term` (which must not view the cursor's term).
    void Seek(std::string_view term);
    bool Valid() const { return valid_; }
    void Next() { decode(); }
    std::string_view Term() const { return *term_; }
    // Leading bytes of Term() equal to those of the term before it in the dictionary (the two
    // may share more).
    size_t Shared() const { return shared_; }
    // Info().Count, read with the term.
    uint64_t Count() const { return info_.Count; }
    // Where the term's info is in the field's dictionary, for InfoAt.
    size_t InfoOffset() const { return infoAt_; }
    // The rest of the entry is read on the first call for a term.
    const TermInfo& Info() {
      if (!infoRead_)
        readInfo();
      return info_;
    }

   private:
    // Decodes the entry at pos_.
    void decode();
    void readInfo();

    const Segment& s_;
    uint16_t field_;
    const char* dict_ = nullptr;  // the field's dictionary, which the segment never changes
    size_t dictSize_ = 0;
    size_t at_ = 0;      // the entry's offset in the dictionary
    size_t pos_ = 0;     // the next entry's offset
    size_t infoAt_ = 0;  // the offset of the term's info
    size_t shared_ = 0;
    std::string own_;
    std::string* term_;
    TermInfo info_;
    bool infoRead_ = false;
    bool valid_ = false;
  };

  // The back index of each document (its terms per field, in the order analysis gave them, and
  // its stored values) in a segment a load made, whose store holds no back index rows; a
  // segment made from rows leaves them to the rows.
  bool HasBackIndex() const { return !backAt_.empty(); }
  // The value of document n's back index row, byte for byte what the load would have written.
  // REQUIRES: HasBackIndex(), n < DocCount()
  Result<std::string> BackIndexValue(uint32_t n) const;
  // visitor(field, term) for every term of document n's back index, in the row's order.
  // REQUIRES: HasBackIndex(), n < DocCount()
  void VisitBackIndexTerms(
      uint32_t n, const std::function<void(uint16_t field, std::string_view term)>& visitor) const;
  // The term of ordinal `ord` in the field's dictionary (valid until buf changes).
  // REQUIRES: the field has more than `ord` terms
  std::string_view TermAt(uint16_t field, uint32_t ord, std::string& buf) const;

  // The stored values of each document in a segment a load made, whose store holds no stored
  // rows (a segment made from rows leaves them to the rows).
  bool HasStored() const { return !storedAt_.empty(); }
  // visitor(key, value) for each stored row of document n in key order, the key after the
  // document's prefix ('s', ID, 0xff): 2 bytes of field, then the array positions.
  // REQUIRES: HasStored(), n < DocCount()
  template <typename Visitor>
  void VisitStored(uint32_t n, Visitor&& visitor) const {
    VisitStoredEntry(StoredEntry(n), visitor);
  }
  const unsigned char* StoredEntry(uint32_t n) const { return stored_.At(storedAt_[n]); }
  // visitor(key, value) for each row of the stored entry at p.
  template <typename Visitor>
  static void VisitStoredEntry(const unsigned char* p, Visitor&& visitor) {
    for (uint64_t rows = ReadUvarint64Unchecked(p); rows > 0; --rows) {
      const size_t keyLen = ReadUvarint64Unchecked(p);
      const std::string_view key(reinterpret_cast<const char*>(p), keyLen);
      p += keyLen;
      const size_t valueLen = ReadUvarint64Unchecked(p);
      visitor(key, std::string_view(reinterpret_cast<const char*>(p), valueLen));
      p += valueLen;
    }
  }

  // Estimate in bytes of the memory held.
  size_t Size() const;

 private:
  friend class SegmentBuilder;

  struct FieldPart {
    std::string dict;                 // front-coded entries
    std::vector<uint32_t> blocks;     // offset of each block's first entry in dict
    std::vector<uint32_t> blockTerm;  // offset of each block's first term's bytes in dict
    std::vector<uint16_t> blockTermLen;
    // Exact lookups: an open-addressed table of 1.5 slots a term (6 bytes a term), each 0 or
    // (8 bits of the term's hash << 24 | its ordinal + 1). Empty for a field of 2^24 terms or
    // more, which bisects the blocks instead.
    std::vector<uint32_t> slots;
    std::vector<float> norms;  // by document; empty for a field without postings
    uint16_t vectorField = 0;
  };

  // Builds f.slots for a field of `terms` terms.
  static void buildSlots(FieldPart& f, size_t terms);
  // The entry of ordinal `ord` when its term is `term`.
  static std::optional<TermInfo> matchAt(const FieldPart& f, uint32_t ord, std::string_view term);

  std::string ids_;
  std::vector<uint32_t> idEnd_;
  std::vector<FieldPart> fields_;
  ArenaBytes postings_;
  std::vector<Skip> skips_;
  std::vector<float> groupMax_;  // index-aligned with skips_; empty without group maxima
  // The lists kept decoded, by their postings' offset: where their postings start in
  // denseOffsets_ and denseFreqs_, where their bits start in denseBits_, denseRanks_ and
  // denseMax_, and their first and last documents.
  struct DenseAt {
    uint64_t Postings;
    uint64_t At;
    uint64_t BitsAt;
    uint32_t First;
    uint32_t Last;
  };
  std::vector<DenseAt> denseAt_;
  std::vector<uint16_t> denseOffsets_;
  std::vector<uint8_t> denseFreqs_;
  std::vector<uint64_t> denseBits_;
  std::vector<uint32_t> denseRanks_;
  std::vector<float> denseMax_;
  std::vector<SpellingTable> spellings_;  // by field; empty without group maxima
  ArenaBytes vectors_;
  // compact_back_index entries, as the load wrote them: their term numbers are the load's,
  // each standing for the ordinal backTermOrd_[number] in its field's dictionary.
  ByteBlocks backIndex_;
  std::vector<uint32_t> backAt_;  // document n's entry in backIndex_; empty without
  std::vector<uint32_t> backTermOrd_;
  // Each document's stored rows: a varint count, then per row a varint length and the key
  // after the document's prefix, a varint length and the value.
  ByteBlocks stored_;
  std::vector<uint32_t> storedAt_;  // document n's entry in stored_; empty without
};

// Makes a segment in three phases: the documents (IDs in byte order), the dictionary terms
// (fields ascending, terms in byte order within a field), then each term's postings (terms in
// any order, documents ascending within a term). Fails when the input cannot be stood for
// faithfully: IDs out of order, empty or holding a 0xff byte, two norms for one document and
// field, more than 32 bits of documents or postings.
class SegmentBuilder {
 public:
  // With groupMaxima, the segment keeps each posting group's greatest impact (from the norms
  // AddPosting is given, or the caller's through SetPostings).
  explicit SegmentBuilder(bool groupMaxima = false);

  Status AddDocument(std::string_view id);
  // Every document at once, before any other: their IDs' bytes one after another, and where
  // each ends. Takes them only when they are all fit for AddDocument.
  Status SetDocuments(std::string&& ids, std::vector<uint32_t>&& ends);
  // Returns the term's index, in the order terms are added.
  size_t AddTerm(uint16_t field, std::string term, uint64_t count);
  // The index of an added term, if any (by bisection).
  std::optional<size_t> TermIndex(uint16_t field, std::string_view term) const;
  // Every term's postings at once, laid out by the caller as the segment holds them: the
  // postings and vector arenas, the skip entries, each added term's entry by index (its Count
  // stays the one AddTerm gave), the norms of each field by document (empty for a field
  // without postings; as codes they take half the memory floats would until Finish) and each
  // field's vector field (Segment::VectorField; a field past the list, its own). Terms may
  // share their postings and vectors: two entries giving the same offsets read the same bytes.
  // In place of BeginTerm and AddPosting.
  // groupMax: index-aligned with skips when the builder keeps group maxima.
  void SetPostings(ArenaBytes postings, ArenaBytes vectors, std::vector<Segment::Skip> skips,
                   std::vector<Segment::TermInfo> infos, std::vector<Segment::FieldNorms> norms,
                   std::vector<uint16_t> vectorFields = {}, std::vector<float> groupMax = {});
  // Starts the postings of the term of that index (each term at most once).
  void BeginTerm(size_t termIndex);
  // `vectors`: a compact_vectors entry of the term frequency value's bytes after frequency and
  // norm.
  Status AddPosting(uint32_t doc, uint64_t freq, uint32_t normBits, std::string_view vectors);
  // The dictionary entry of the next term (fields ascending, terms in byte order within a
  // field), its postings already laid out by SetPostings: in place of AddTerm, for a caller
  // that keeps the terms itself.
  Status AddEntry(uint16_t field, std::string_view term, const Segment::TermInfo& info);
  // Every document's stored rows (Segment::VisitStored's entries): document n's at
  // storedAt[n] in `stored`.
  void SetStored(ByteBlocks stored, std::vector<uint32_t> storedAt);
  // Every document's back index in compact form: document n's at backAt[n] in `entries`, each
  // term number t standing for the ordinal termOrd[t] in its field's dictionary.
  void SetBackIndex(ByteBlocks entries, std::vector<uint32_t> backAt,
                    std::vector<uint32_t> termOrd);
  Result<std::shared_ptr<const Segment>> Finish();

 private:
  friend class Segment;
  struct Term {
    uint16_t field;
    std::string term;
    Segment::TermInfo info;
  };
  void endTerm();
  // Closes the group of postings just written: its skip entry and greatest impact.
  void endGroup();

  std::shared_ptr<Segment> seg_;
  std::vector<Term> terms_;
  Term* current_ = nullptr;
  uint32_t prev_ = 0;
  uint32_t inGroup_ = 0;
  // Decodes the segment's longest lists into its dense arrays (Segment::Dense).
  void keepDense();
  // Fills the fields' spelling tables (Segment::Spellings).
  void keepSpellings();

  bool groupMaxima_;
  float groupMax_ = 0;  // of the group being written
  // Norm bits by field and document, checked to be one per document and field.
  std::vector<std::vector<uint32_t>> normBits_;  // AddPosting's
  std::vector<Segment::FieldNorms> norms_;       // SetPostings'
  std::vector<std::vector<bool>> normSet_;
  std::vector<uint16_t> vectorFields_;
  // The dictionaries being written by AddEntry: each field's terms so far, and the last term.
  std::vector<size_t> termsInField_;
  int lastField_ = -1;
  std::string lastTerm_;
};

}  // namespace trovel::index::upsidedown
