// A bulk load into an empty index writes its term frequency, dictionary and back index rows into
// a segment instead of the store: the rows that would hold every posting's key are never made,
// nor those repeating every term of each document, and the store keeps only the stored fields
// and the field rows.
// Should a write follow the load, WriteSegmentRows puts the missing rows in place from the
// segment first, byte for byte those the load would have written, so the rows are again the
// whole index.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/base/status.h"
#include "trovel/index/inverted_index.h"
#include "trovel/index/store/kvstore.h"
#include "trovel/index/upsidedown/rows.h"
#include "trovel/index/upsidedown/segment.h"

namespace trovel::index::upsidedown {

// The postings of one chunk of a load, gathered by the worker that analysed it: one entry per
// term frequency row of each document, with the row's vector bytes. The rows stay owned by the
// chunk's analysis results.
struct ChunkPostings {
  struct Posting {
    uint32_t doc;   // the document's place in the chunk
    uint32_t term;  // in `terms`
    const TermFrequencyRow* row;
    uint32_t vectorsAt;  // in `vectors`
    uint32_t vectorsLen;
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

  // Adds the term frequency rows and the back index row among `rows`, those of document `doc`
  // of the chunk.
  Status Collect(uint32_t doc, const std::vector<std::unique_ptr<IndexRow>>& rows);

 private:
  std::unordered_map<std::string, uint32_t, analysis::detail::StringHash,
                     analysis::detail::StringEq>
      termOf_;
  // The number of the term, added to `terms` when new.
  uint32_t termNumber(uint16_t field, std::string_view term);

  std::string key_;
};

// Gathers a load's postings on the writer's thread, in list order, and makes the segment at the
// end. A later document of an ID replaces the earlier one; the terms of replaced documents stay
// in the dictionary (at the count the remaining documents give them), as with Update in turn.
class SegmentLoad {
 public:
  // The chunk's documents `docs` (places in the chunk) were written; document j is the load's
  // document firstDoc + j with ID ids[j].
  void Add(const ChunkPostings& chunk, uint32_t firstDoc, const std::vector<uint32_t>& docs,
           const std::vector<std::string_view>& ids);
  // Whether a document of the ID was added.
  bool Has(std::string_view id) const { return lastVersion_.contains(id); }
  // The back index row of the last document added with the ID, if any: what the store would
  // hold for it had the load written back index rows.
  std::optional<BackIndexRow> BackIndexRowOf(std::string_view id) const;
  // The segment of every document added (their last version per ID), which must be
  // `expectedDocs` documents. Empties the load when it succeeds.
  Result<std::shared_ptr<const Segment>> Build(uint64_t expectedDocs);
  // What Build would stand for, as term frequency and dictionary rows into `batch`: for a load
  // whose segment cannot be built. Empties the load.
  Status WriteRows(store::KVBatch& batch);

 private:
  // 12 bytes a posting until the load ends; the rest sits in the extra blocks.
  struct Posting {
    uint32_t term;
    uint32_t doc;    // the load's document number, then the segment's
    uint32_t extra;  // block << 16 | offset: varint (freq << 1 | own norm), [varint norm],
                     // varint length, the compact vector entry
  };
  // A posting's frequency, norm and vector bytes.
  struct Extra {
    uint64_t freq;
    bool ownNorm;  // the norm differs from the document's first in the field
    uint32_t normBits;
    std::string_view vectors;
  };
  Extra extraOf(const Posting& p) const;
  const Posting& posting(uint32_t i) const {
    return postings_[i / kBlockPostings][i % kBlockPostings];
  }
  // Room for `bytes` more extra bytes in the last block, a new block when they do not fit.
  // Null when the blocks are used up.
  char* extraRoom(size_t bytes, uint32_t& at);
  const unsigned char* extraAt(uint32_t at) const {
    return reinterpret_cast<const unsigned char*>(extra_[at >> 16].bytes.get()) + (at & 0xffff);
  }
  struct Term {
    uint16_t field;
    std::string term;
  };
  // Orders everything for the segment, once: documents by ID (ids_), terms by field and bytes
  // (with their counts_); each kept posting gets its term's rank and the segment's document
  // number.
  void order();
  // f(posting) for every posting kept, in the segment's document order, until f fails.
  template <typename F>
  Status forEachPosting(F&& f) const;

  // Postings and their extra bytes sit in blocks of a fixed size, so the load never holds a
  // half-empty doubled array nor copies one while it grows.
  static constexpr size_t kBlockPostings = size_t{1} << 16;
  static constexpr size_t kExtraBlock = size_t{1} << 16;
  // The load's term of the chunk key (2 bytes of field, then the term) with that hash, if any.
  uint32_t findTerm(std::string_view key, uint64_t hash) const;
  // Adds the term (not yet there) and returns its number.
  uint32_t addTerm(std::string_view key, uint64_t hash);
  bool sameTerm(uint32_t t, std::string_view key) const {
    return terms_[t].field == DecodeFixed16(key.data()) && terms_[t].term == key.substr(2);
  }

  // The load's terms by hash, open addressing with linear probes: term number + 1 in each slot
  // (0 for an empty one), at most half of them full.
  std::vector<uint32_t> slots_;
  std::vector<uint64_t> termHash_;  // by term number, for growing the slots
  std::vector<Term> terms_;
  std::vector<std::unique_ptr<Posting[]>> postings_;
  uint32_t numPostings_ = 0;
  bool tooMany_ = false;  // more postings than 32 bits number, or extra bytes than the blocks
                          // hold: the load fails
  struct ExtraBlock {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t capacity = 0;
  };
  std::vector<ExtraBlock> extra_;
  // The norm bits of each field and load document (a posting whose norm differs keeps its own).
  std::vector<std::vector<uint32_t>> norms_;
  // The last version of each ID.
  std::unordered_map<std::string, uint32_t, analysis::detail::StringHash,
                     analysis::detail::StringEq>
      lastVersion_;
  bool ordered_ = false;
  std::vector<std::string_view> ids_;  // views of lastVersion_'s keys
  std::vector<uint64_t> counts_;
  // Where each load document's postings begin, and one past the last document's end.
  std::vector<uint32_t> docStart_;
  // Each load document's back index, compact with the load's term numbers, in the extra blocks.
  std::vector<uint32_t> backOf_;
  std::vector<uint32_t> rank_;     // by the load's term number, the term's place in terms_
  std::vector<uint32_t> loadDoc_;  // by the segment's document number, the load's
};

// Sets the term frequency and dictionary rows that `s` stands for in `batch`.
Status WriteSegmentRows(const Segment& s, store::KVBatch& batch);

}  // namespace trovel::index::upsidedown
