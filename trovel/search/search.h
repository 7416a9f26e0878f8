// The interfaces a search is made of: searchers, which emit hits in ascending internal-ID order,
// the collector that drains them, the per-search context handed to every searcher call, and the
// options every searcher is built with. A searcher tree and its context belong to one search on
// one thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "trovel/base/status.h"
#include "trovel/index/index_reader.h"
#include "trovel/search/context.h"
#include "trovel/search/document_match.h"

namespace trovel::search {

// How searchers are built; passed by value to every searcher constructor.
struct SearcherOptions {
  // Build an explanation tree for every hit.
  bool Explain = false;
  // Ask the index for term positions and carry them on hits.
  bool IncludeTermVectors = false;
  // "none" switches scoring off; anything else, "" included, scores normally.
  std::string Score;
};

class Collector;

// Decides which runs of hits a searcher may leave out unseen (HitBlock::Prune): a run's IDs have
// order keys (IDOrderKey) from `firstKey` to `lastKey`, and none of its hits scores above
// `maxScore`.
class HitFilter {
 public:
  virtual bool PassOver(uint64_t firstKey, uint64_t lastKey, double maxScore) = 0;

 protected:
  ~HitFilter() = default;
};

// A run of hits in ascending internal-ID order, read by the collector when it needs no more of
// a hit than its ID and score: hit i is IDs[i] scored Scores[i]. Keys[i] is IDOrderKey(IDs[i]).
// The ID views live until the next NextBlock or Close of the searcher that filled the block.
// Eight bytes may be loaded from any byte of an ID: whoever stores the IDs pads their storage.
//
// Floor, set by whoever reads the block before each NextBlock, is a score every hit strictly
// below which the reader will drop: the searcher may then count such hits in Skipped instead of
// handing them over. The counted hits all come after the block's hits in the stream (a searcher
// that meets a hit to hand over after counting some ends the block before it), so the hits
// handed over keep their places. A searcher may ignore the floor; one that gives `block` to a
// child whose scores it then changes sets the child's floor to -infinity for that call.
//
// Prune, set the same way (null: none), says which runs of hits the reader needs neither
// handed over nor counted: the searcher may offer it runs it could read past unseen, leave out
// those it passes over, and then set Pruned, which the reader clears before each NextBlock. A
// reader whose searcher leaves hits out takes the count of hits as a lower bound.
//
// Width, when not 0, is the length every ID of the block has, as the searcher that filled it
// says; the reader zeroes it before each NextBlock, and a searcher that does not say leaves it.
//
// Last, set by a searcher that knows no hit follows the block's, lets the reader plan on the
// stream ending there; the reader clears it before each NextBlock.
struct HitBlock {
  static constexpr size_t kCapacity = 256;

  // Leaves the arrays unset (nothing reads past Size).
  HitBlock() {}

  size_t Size = 0;
  // Hits after the block's own, counted and not handed over; the reader zeroes it before each
  // NextBlock.
  uint64_t Skipped = 0;
  double Floor = -std::numeric_limits<double>::infinity();
  HitFilter* Prune = nullptr;
  bool Pruned = false;
  bool Last = false;
  uint32_t Width = 0;
  // In a union so that making a block leaves the views unset too: a string_view member would be
  // zeroed, 4 KiB for every block of every search. A view begins its life when it is assigned.
  union {
    std::string_view IDs[kCapacity];
  };
  double Scores[kCapacity];
  uint64_t Keys[kCapacity];
};

// Hits as document numbers (Searcher::NextNumbers), for readers whose internal IDs are their
// documents' numbers as four big-endian bytes: hit i is of document Hits.Docs[i] and scores
// Hits.Values[i]. Prune, Pruned and Last as in HitBlock; the block's hits are never below a
// floor (there is none), and none is skipped.
struct NumberBlock {
  HitFilter* Prune = nullptr;
  bool Pruned = false;
  bool Last = false;
  index::NumberBatch Hits;
};

// Every hit of a searcher as a bit per document number, for reads out of order
// (Searcher::Dense): document d is a hit when Docs.Has(d), scoring Score(d), the value
// NextNumbers gives that hit (TermQueryScorer::ScoreImpacts's operations on the impact).
struct DenseHits {
  index::DenseDocs Docs;  // Docs.Bits null: none
  double Idf = 0;
  double QueryWeight = 1;
  bool Scored = true;

  // REQUIRES: Docs.Has(d)
  double Score(uint32_t d) const {
    if (!Scored)
      return 0;
    const double impact = Docs.Impact(d);
    return QueryWeight != 1.0 ? QueryWeight * (Idf * impact) : Idf * impact;
  }
  // No document of word w of Docs.Bits scores above this (Docs.Maxima null: unbounded).
  double ScoreAtMost(uint32_t w) const {
    if (!Scored)
      return 0;
    if (Docs.Maxima == nullptr || !(Idf >= 0) || !(QueryWeight >= 0))
      return std::numeric_limits<double>::infinity();
    const double impact = w < Docs.Words ? static_cast<double>(Docs.Maxima[w]) : 0.0;
    return QueryWeight != 1.0 ? QueryWeight * (Idf * impact) : Idf * impact;
  }
};

// The first 8 bytes of an internal ID as a big-endian number, zero-filled past a shorter ID.
// REQUIRES: 8 bytes readable from id.data().
inline uint64_t IDOrderKey(std::string_view id) {
  uint64_t k;
  std::memcpy(&k, id.data(), sizeof k);
  if constexpr (std::endian::native == std::endian::little)
    k = __builtin_bswap64(k);
  return id.size() >= 8 ? k : k & ~(~uint64_t{0} >> (8 * id.size()));
}

// Compares two internal IDs bytewise (negative, zero, positive) given their order keys: keys
// that differ decide at once; equal keys leave only the bytes past the eighth to compare.
inline int CompareIDs(uint64_t keyA, std::string_view a, uint64_t keyB, std::string_view b) {
  if (keyA != keyB)
    return keyA < keyB ? -1 : 1;
  if (a.size() <= 8 || b.size() <= 8)
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  return a.substr(8).compare(b.substr(8));
}

// Handed to every searcher call: where hits come from and what is being searched. Borrowed
// pointers, valid for one Collect.
struct SearchContext {
  search::DocumentMatchPool* DocumentMatchPool = nullptr;
  search::Collector* Collector = nullptr;
  index::IndexReader* IndexReader = nullptr;
};

// A stream of hits in strictly ascending byte order of IndexInternalID. A hit returned by Next
// or Advance comes from the context's pool and is handed to the caller, who keeps it or puts it
// back. After the end, Next keeps returning null.
class Searcher {
 public:
  Searcher() = default;
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;
  virtual ~Searcher() = default;

  // The first match whose internal ID is not below `id`, or null at the end.
  virtual Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view id) = 0;
  // Releases the readers; may be called twice.
  virtual Result<void> Close() = 0;
  // Estimated number of matches.
  virtual uint64_t Count() const = 0;
  // How many hit records this searcher may hold at once.
  virtual size_t DocumentMatchPoolSize() const = 0;
  // Minimum number of children that must match (0 for leaves).
  virtual int Min() const = 0;
  // The next match, or null at the end.
  virtual Result<DocumentMatch*> Next(SearchContext& ctx) = 0;
  // Receives the query norm from the root, once, before the first Next.
  virtual void SetQueryNorm(double norm) = 0;
  // Estimated memory footprint in bytes.
  virtual size_t Size() const = 0;
  // This searcher's contribution to the sum of squared weights.
  virtual double Weight() const = 0;
  // The tree below and including this searcher in one line, for tests and logs.
  virtual std::string Describe() const = 0;

  // Whether NextBlock may drain this searcher: its hits carry nothing but ID and score (no
  // explanations, no locations).
  virtual bool CanBlock() const { return false; }
  // The next hits, as many as the searcher finds convenient (at most HitBlock::kCapacity), into
  // `block`: exactly the IDs and scores that Next would give, in the same order, less those
  // counted in block.Skipped (see HitBlock). Returns Size + Skipped: 0 only at the end. A
  // searcher is drained either by NextBlock alone, from its first hit on, or by Next and
  // Advance. REQUIRES: CanBlock()
  virtual Result<size_t> NextBlock(SearchContext& /*ctx*/, HitBlock& /*block*/) {
    return Status::Error("this searcher reads no blocks");
  }
  // Whether NextNumbers may drain this searcher, in place of NextBlock.
  virtual bool GivesNumbers() const { return false; }
  // As NextBlock with no floor, the hits as document numbers (see NumberBlock). REQUIRES:
  // GivesNumbers()
  virtual Result<size_t> NextNumbers(SearchContext& /*ctx*/, NumberBlock& /*block*/) {
    return Status::Error("this searcher gives no document numbers");
  }
  // All the searcher's hits as bits, whatever has been read, when its reader keeps them so
  // (Docs.Bits null otherwise, the default). REQUIRES: GivesNumbers()
  virtual DenseHits Dense() const { return {}; }
  // No hit still to come whose ID's order key is from `firstKey` to `lastKey` scores above this:
  // -infinity when the searcher knows there is none, infinity when it cannot say. Of a searcher
  // drained by NextBlock, the hits still to come are those after its last block.
  virtual double MaxScoreIn(uint64_t /*firstKey*/, uint64_t /*lastKey*/) const {
    return std::numeric_limits<double>::infinity();
  }
};

// Drains a searcher and keeps what the search returns. One Collect per collector.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual Status Collect(const Context& ctx, Searcher& searcher, index::IndexReader& reader) = 0;
  virtual double MaxScore() const = 0;
  // Best first. The hits live as long as the collector.
  virtual const DocumentMatchCollection& Results() const = 0;
  virtual uint64_t Total() const = 0;
};

}  // namespace trovel::search
