// A bulk load into an empty index puts what its term frequency, dictionary, back index and
// stored rows would hold into a segment instead of the store: the rows that would hold every
// posting's key are never made, nor those repeating every term of each document, and the store
// keeps only the field rows.
// Should a write follow the load, WriteSegmentRows puts the missing rows in place from the
// segment first, byte for byte those the load would have written, so the rows are again the
// whole index.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/base/status.h"
#include "trovel/index/inverted_index.h"
#include "trovel/index/store/kvstore.h"
#include "trovel/index/upsidedown/rows.h"
#include "trovel/index/upsidedown/segment.h"

namespace trovel::index::upsidedown {

// The postings of one chunk of a load, gathered by the worker that analysed it: what the term
// frequency, back index and stored rows of each document would hold, without those rows
// (UpsideDownCouch::AnalyzeInto hands it each document's terms in the rows' order).
struct ChunkPostings {
  static constexpr uint32_t kNoTwin = std::numeric_limits<uint32_t>::max();
  struct Posting {
    uint32_t doc;   // the document's place in the chunk
    uint32_t term;  // in `terms`
    uint64_t freq;
    uint32_t normBits;
    uint32_t vectorsAt;  // in `vectors`
    uint32_t vectorsLen;
    // The earlier posting of the chunk this one equals in all but its field, or kNoTwin: the
    // same document, term bytes, frequency, norm and vectors (a catch-all field's posting of
    // a word one field gave it). Its vector bytes are then the twin's.
    uint32_t twin;
    uint16_t field;
    uint16_t packField;  // the field its vector bytes are packed against (compact_vectors)
  };
  std::vector<Posting> postings;
  std::string vectors;
  // The chunk's distinct terms: 2 bytes of field, then the term (so the writer looks each up
  // once per chunk, not once per posting).
  std::vector<std::string> terms;
  std::vector<uint64_t> termHashes;  // of each of `terms`, made by the worker
  // Each document's back index (segment.h's compact form, with numbers of `terms`): document
  // j's at backIndex[backAt[j].first], backAt[j].second bytes.
  std::string backIndex;
  std::vector<std::pair<uint32_t, uint32_t>> backAt;
  // Each document's stored rows (Segment::VisitStored's entries): document j's at
  // stored[storedAt[j].first], storedAt[j].second bytes.
  std::string stored;
  std::vector<std::pair<uint32_t, uint32_t>> storedAt;
  // The first failure to gather (an arena over 4 GiB): the chunk cannot go into a segment.
  Status failed;

  // Document `doc` of the chunk, in the order its rows would come: for each field with terms,
  // BeginField, then AddPosting per term (the term frequency row's frequency, norm and the
  // occurrences its vector bytes would hold); then EndDocument with the stored rows and the back
  // index row's stored entries.
  void BeginDocument(uint32_t doc);
  void BeginField(uint16_t field);
  void AddPosting(std::string_view term, uint64_t freq, float norm,
                  std::span<const compact_vectors::Occurrence> occurrences);
  void EndDocument(const std::vector<const StoredRow*>& storedRows,
                   const std::vector<BackIndexStoreEntry>& storedEntries);

 private:
  // The chunk's terms by hash, open addressing with linear probes: term number + 1 in each slot
  // (0 for an empty one), at most half of them full.
  std::vector<uint32_t> slots_;
  static constexpr uint32_t kNoTerm = std::numeric_limits<uint32_t>::max();
  // The number of the term key_ with that hash, or kNoTerm.
  uint32_t findKey(uint64_t hash) const;
  // The number of the term, added to `terms` when new.
  uint32_t termNumber(uint16_t field, std::string_view term);
  // The posting of the document that the last posting twins (see Posting::twin), if any, with
  // the field against which the twin's vector bytes read as its own.
  uint32_t twinOf(const Posting& p, std::string_view term, uint16_t& packField);
  // key_ = 2 bytes of field, then the term.
  void setKey(uint16_t field, std::string_view term);
  // Adds the document's stored rows.
  void collectStored(const std::vector<const StoredRow*>& rows);
  void fail(std::string_view why);

  std::string key_;
  std::vector<std::string> storedKeys_;
  std::vector<uint32_t> storedOrder_;
  uint32_t doc_ = 0;                   // the document being gathered
  uint16_t field_ = 0;                 // its field being gathered
  bool seenField_ = false;             // whether firstField_ is the document's
  uint16_t firstField_ = 0;            // the field of the document's first posting
  std::vector<uint32_t> lastPosting_;  // by term, its last posting so far (or kNoTwin)
  // The document's back index entries so far: per field, its field and term numbers.
  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> docTerms_;
  size_t docFields_ = 0;
};

// Gathers a load's postings on the writer's thread, in list order, and makes the segment at the
// end. A later document of an ID replaces the earlier one; the terms of replaced documents stay
// in the dictionary (at the count the remaining documents give them), as with Update in turn.
class SegmentLoad {
 public:
  // With groupMaxima, the segment Build makes keeps each posting group's greatest impact.
  explicit SegmentLoad(bool groupMaxima = false) : groupMaxima_(groupMaxima) {}
  // The chunk's documents `docs` (places in the chunk) were written; document j is the load's
  // document firstDoc + j with ID ids[j].
  void Add(const ChunkPostings& chunk, uint32_t firstDoc, const std::vector<uint32_t>& docs,
           const std::vector<std::string_view>& ids);
  // Whether a document of the ID was added.
  bool Has(std::string_view id) const { return idSlot(id, hashID_(id)) != 0; }
  // The segment of every document added (their last version per ID), which must be
  // `expectedDocs` documents. Empties the load when it succeeds.
  Result<std::shared_ptr<const Segment>> Build(uint64_t expectedDocs);
  // What Build would stand for, as term frequency, dictionary, back index and stored rows into
  // `batch`: for a load whose segment cannot be built. Empties the load.
  Status WriteRows(store::KVBatch& batch);

 private:
  // A document's postings are its back index's terms, field after field, in the entry's order.
  // Their frequencies, norms and vector bytes sit in the extra blocks, each document's in one
  // piece (docExtra_), posting after posting, each beginning with a varint code whose bit 0 says
  // whether the posting's bytes refer to an earlier posting of the document (its twin's bytes say
  // all of it too):
  //   own bytes: a code, [varint norm], then the compact vector entry (against the field's
  //   vector field), which says where it ends. The code is freq << 3 | own norm << 1, or, when
  //   the entry's header h stands for freq occurrences, (h >> 1) << 3 | 4 | own norm << 1 with
  //   the entry's bytes after h;
  //   a twin's:  count of postings back to the twin << 2 | counted as a twin << 1 | 1.
  struct Posting {
    uint32_t term;  // the load's term number; its rank in terms_ once the load is ordered
    uint16_t field;
    bool twin;  // counted as a twin (findShares)
  };
  // A posting's frequency, norm and vector bytes, as its extra bytes (its own or its twin's)
  // say them.
  struct Extra {
    uint64_t freq;
    bool ownNorm;       // the norm differs from the document's first in the field
    uint32_t normBits;  // when ownNorm
    // The compact vector entry: its header when the code holds it (else 0), then its bytes.
    uint64_t header;
    std::string_view vectors;
    size_t VectorSize() const { return (header != 0 ? UvarintSize(header) : 0) + vectors.size(); }
    // Writes the whole entry at out, returning its end.
    char* PutVectors(char* out) const;
  };
  // The extra bytes of a posting that has its own, at e (advancing e past them).
  static Extra decodeExtra(const unsigned char*& e);
  // The norm bits of a posting of document `doc` (the segment's number once the load is
  // ordered).
  uint32_t normBitsOf(const Posting& p, uint32_t doc, const Extra& e) const {
    return e.ownNorm ? e.normBits : norms_[p.field][doc];
  }
  // Keeps the stored rows of the chunk's document j, the load's document k, whose ID's earlier
  // version in the load, if any, is `earlier`. False when the blocks are used up.
  bool addStored(const ChunkPostings& chunk, uint32_t j, uint32_t k,
                 std::optional<uint32_t> earlier);
  // Room for `bytes` more extra bytes; null when the blocks are used up.
  char* extraRoom(size_t bytes, uint32_t& at) { return extra_.Room(bytes, at); }
  const unsigned char* extraAt(uint32_t at) const { return extra_.At(at); }
  // A term of the load: its bytes are in termBytes_, so a term costs 12 bytes beside them.
  struct Term {
    uint32_t at;
    uint32_t size;
    uint16_t field;
  };
  std::string_view termOf(const Term& t) const {
    return std::string_view(reinterpret_cast<const char*>(termBytes_.At(t.at)), t.size);
  }
  std::string_view term(uint32_t t) const { return termOf(terms_[t]); }
  // Orders everything for the segment, once: documents by ID (ids_, and the tables by document
  // renumbered), terms by field and bytes (with their counts_, and each load term number's rank
  // in rank_).
  void order();
  // A term's lists while the build lays them out, one record a term so that a posting's step
  // reads one place: their sizes first, then where they begin and how far they are written.
  struct TermWalk {
    uint32_t postings = 0;  // the posting bytes, then where the list begins in the arena
    uint32_t vectors = 0;   // the vector bytes, then where the next posting's go
    uint32_t numPostings = 0;
    uint32_t skips = 0;    // where the term's next skip entry goes
    uint32_t prev = 0;     // the last document met
    uint32_t written = 0;  // postings written
    uint32_t cursor = 0;   // posting bytes written
    // The twin postings counted, then the term whose lists this one shares (or kNoShare).
    uint32_t share = 0;
  };
  // A term's lists as the second half of the documents has them, while the first walk measures
  // them on two threads.
  struct HalfWalk {
    uint32_t postings = 0;
    uint32_t vectors = 0;
    uint32_t numPostings = 0;
    uint32_t share = 0;  // twins
    uint32_t first = 0;  // the first document met
    uint32_t prev = 0;   // the last
  };
  // Turns each term's count of twin postings into the term whose postings and vectors it
  // shares (or kNoShare).
  void findShares(std::vector<TermWalk>& walk) const;
  // The first walk: each term's posting and vector bytes, postings, twins (in share) and last
  // document (in prev), in `walk` (as many records as terms, zeroed). A load of
  // kSplitWalkDocs documents or more is measured on two threads.
  Status measureLists(std::vector<TermWalk>& walk) const;
  static constexpr uint32_t kSplitWalkDocs = 2048;
  // f(posting, document, its Extra) for every posting kept, in the segment's document order,
  // until f fails; afterDocument(document) once f has had a document's postings. ahead(posting)
  // has each of a document's postings before f has the first.
  // Only documents [from, to) when given.
  template <typename F, typename AfterDocument, typename Ahead>
  Status forEachPosting(F&& f, AfterDocument&& afterDocument, Ahead&& ahead, uint32_t from = 0,
                        uint32_t to = std::numeric_limits<uint32_t>::max()) const;
  template <typename F>
  Status forEachPosting(F&& f) const {
    return forEachPosting(
        std::forward<F>(f), [](uint32_t) {}, [](const Posting&) {});
  }
  // The load's term of the chunk key (2 bytes of field, then the term) with that hash, if any.
  uint32_t findTerm(std::string_view key, uint64_t hash) const;
  // Adds the term (not yet there) and returns its number.
  uint32_t addTerm(std::string_view key, uint64_t hash);
  bool sameTerm(uint32_t t, std::string_view key) const {
    return terms_[t].field == DecodeFixed16(key.data()) && term(t) == key.substr(2);
  }

  // The load's terms by hash, open addressing with linear probes: term number + 1 in each slot
  // (0 for an empty one), at most half of them full.
  std::vector<uint32_t> slots_;
  std::vector<uint64_t> termHash_;  // by term number, for growing the slots
  // By term number (by rank once the load is ordered), the documents holding the term among
  // the last versions so far.
  std::vector<uint32_t> counts_;
  std::vector<Term> terms_;
  ByteBlocks termBytes_;
  bool tooMany_ = false;  // more bytes than the blocks hold: the load fails
  bool groupMaxima_ = false;
  // The extra bytes, and the back index entries (which the segment keeps as they are). Both sit
  // in blocks of a fixed size, so the load never holds a half-empty doubled array nor copies
  // one while it grows.
  ByteBlocks extra_;
  ByteBlocks back_;
  // Each document's stored rows (Segment::VisitStored's entries), which the segment keeps as
  // they are: by document, where its entry is (kNoStored without one).
  ByteBlocks stored_;
  std::vector<uint32_t> storedOf_;
  // The norm bits of each field and load document (a posting whose norm differs keeps its own).
  std::vector<std::vector<uint32_t>> norms_;
  // The IDs met, each once (a varint length, then its bytes) in idBytes_, with by load document
  // where its ID is (idAt_); and the last version of each ID by hash, open addressing with
  // linear probes: load document + 1 in each slot (0 for an empty one), at most half of them
  // full. (A node map cost about 70 bytes an ID.)
  ByteBlocks idBytes_;
  std::vector<uint32_t> idAt_;
  std::vector<uint32_t> idSlots_;
  size_t idCount_ = 0;
  analysis::detail::StringHash hashID_;
  std::string_view idOf(uint32_t k) const;
  // The slot's content for the ID (0 when it is not there), at idSlots_[place].
  uint32_t idSlot(std::string_view id, size_t hash, size_t* place = nullptr) const;
  // Makes the document k the ID's last version; its earlier one, if any, in `earlier`. False
  // when the blocks are used up.
  bool addID(std::string_view id, uint32_t k, std::optional<uint32_t>& earlier);
  bool ordered_ = false;
  // Once ordered, the IDs kept in the segment's document order, as the segment holds them: their
  // bytes one after another, and where each ends.
  std::string ids_;
  std::vector<uint32_t> idEnds_;
  std::string_view docID(uint32_t n) const {
    const uint32_t begin = n == 0 ? 0 : idEnds_[n - 1];
    return std::string_view(ids_).substr(begin, idEnds_[n] - begin);
  }
  // Where each document's extra bytes begin (kNoExtra without postings).
  std::vector<uint32_t> docExtra_;
  // Each document's back index, compact with the load's term numbers, in back_.
  std::vector<uint32_t> backOf_;
  // The tables by document above are by load document until the load is ordered, then by the
  // segment's document number.
  std::vector<uint32_t> rank_;  // by the load's term number, the term's place in terms_
  // By field: what its postings' vector entries are packed against, set by its first posting
  // (the twin's field when that posting is a twin, else its own). Twins of another field are
  // then written as postings of their own, and the other postings' vectors are packed again.
  std::vector<uint32_t> vectorFields_;
  // By field: the field of the twins its postings count as twins of (Posting::twin),
  // set by its first twin.
  std::vector<uint32_t> twinFields_;
  uint16_t vectorField(uint16_t field) const {
    return field < vectorFields_.size() && vectorFields_[field] != kUndecided
               ? static_cast<uint16_t>(vectorFields_[field])
               : field;
  }
  static constexpr uint32_t kUndecided = std::numeric_limits<uint32_t>::max();
  // What Add settled of each posting of the chunk, and its buffers, reused from chunk to chunk.
  struct Settled {
    bool ref;      // its extra bytes refer to its twin's
    bool counted;  // it counts as a twin (Posting::twin)
    bool ownNorm;
    uint32_t normBits;
    uint64_t header;           // its vector entry's header when the code holds it, else 0
    std::string_view vectors;  // in the chunk, unless packed again into repacked_:
    uint32_t repackedAt;       // where, or all ones
    uint32_t repackedLen;
  };
  std::vector<Settled> scratch_;
  std::vector<uint32_t> earlierOf_;  // the load document each document of the chunk replaces
  std::string unpacked_;
  std::string repacked_;
  // The settled posting's vector entry.
  std::string_view settledVectors(const Settled& st) const;
  // The header of the compact entry `vectors` when it stands for freq occurrences, else 0.
  static uint64_t foldedHeader(std::string_view vectors, uint64_t freq);
  std::string storedScratch_;
};

// Sets the term frequency, dictionary, back index and stored rows that `s` stands for in
// `batch` (the last two when it holds them).
Status WriteSegmentRows(const Segment& s, store::KVBatch& batch);

}  // namespace trovel::index::upsidedown
