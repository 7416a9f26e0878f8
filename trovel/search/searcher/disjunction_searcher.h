// Disjunction searchers: every document matched by at least `min` of the children, scored as
// the sum of the children's scores times matched / total, the scores added in child order. Two
// variants with one behaviour: a linear scan over the children's current hits for short lists
// (the usual few-word query), a merge keyed on the current hit's ID for long ones. Both compute
// the query norm of the tree below them once, at construction, and push it down. One thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "trovel/search/scorer/disjunction_query_scorer.h"
#include "trovel/search/search.h"

namespace trovel::search::searcher {

// How a disjunction is built. The engine always uses the defaults; a test may pass others to
// reach both variants or the clause limit with a few children.
struct DisjunctionLimits {
  // More children than this select the heap variant.
  size_t HeapTakeover = 10;
  // Maximum number of children; 0 means no limit.
  size_t MaxClauseCount = 0;
};

// A disjunction over `searchers` (owned from now on; closed and dropped when construction
// fails), which all read `reader`, requiring `min` (truncated toward zero) children to match.
// Fails with "TooManyClauses[%d > maxClauseCount, which is set to %d]" when
// limits.MaxClauseCount is set and exceeded.
Result<std::unique_ptr<Searcher>> NewDisjunctionSearcher(
    index::IndexReader& reader, std::vector<std::unique_ptr<Searcher>> searchers, double min,
    SearcherOptions options, DisjunctionLimits limits = {});

// Sets 1 / sqrt(sum of the children's weights) as every child's query norm; returns it.
double ComputeQueryNorm(const std::vector<std::unique_ptr<Searcher>>& searchers);

// Few children: the children are ordered by Count descending (stable), and each call scans
// their current hits.
class DisjunctionSliceSearcher final : public Searcher {
 public:
  DisjunctionSliceSearcher(std::vector<std::unique_ptr<Searcher>> searchers, int min,
                           SearcherOptions options);
  ~DisjunctionSliceSearcher() override;

  Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view id) override;
  Result<void> Close() override;
  uint64_t Count() const override;
  size_t DocumentMatchPoolSize() const override;
  int Min() const override { return min_; }
  Result<DocumentMatch*> Next(SearchContext& ctx) override;
  void SetQueryNorm(double norm) override;
  size_t Size() const override;
  double Weight() const override;
  // "disjunction_slice(min=N)[child, ...]" in child order.
  std::string Describe() const override;
  // When every child can.
  bool CanBlock() const override { return canBlock_; }
  // Merges the children's blocks: each document once, scored as Next scores it.
  Result<size_t> NextBlock(SearchContext& ctx, HitBlock& block) override;

  double QueryNorm() const { return queryNorm_; }

 private:
  // A child's last block and the position of its current hit in it.
  struct ChildBlock {
    HitBlock block;
    size_t pos = 0;
    bool done = false;
  };

  Status initSearchers(SearchContext& ctx);
  void updateMatches();
  Status refill(SearchContext& ctx, size_t i);
  // Merges the children's blocks when their IDs are numbers (see numbers_).
  Result<size_t> nextBlockOfNumbers(SearchContext& ctx, HitBlock& out);
  template <size_t N>
  Result<size_t> mergeNumbers(SearchContext& ctx, HitBlock& out);
  // refill for nextBlockOfNumbers: also sets the child's keys_ and checks the IDs' width.
  Status refillNumbers(SearchContext& ctx, size_t i);

  std::vector<std::unique_ptr<Searcher>> searchers_;
  int numSearchers_;
  double queryNorm_ = 0;
  std::vector<DocumentMatch*> currs_;  // index-aligned with searchers_; null when exhausted
  scorer::DisjunctionQueryScorer scorer_;
  int min_;
  std::vector<DocumentMatch*> matching_;  // hits on the smallest current ID, in child order
  std::vector<int> matchingIdxs_;
  bool initialized_ = false;
  bool canBlock_;
  // One per child, made by the first NextBlock.
  std::unique_ptr<ChildBlock[]> blocks_;
  // Some child's block ran out and waits for a refill.
  bool refillPending_ = false;
  // coords_[k] = k / numSearchers_, the coordination factor of k matching children.
  std::vector<double> coords_;
  // While every ID read has the same width of up to 7 bytes (the read segment's document
  // numbers are 4), an ID is its order key: the merge compares keys alone, without a jump, and
  // writes the IDs it hands out from their keys into ids_, so that a child's block may be
  // refilled at once. A child's keys are copied into keys_ (kKeysPerChild a child) with an all
  // ones key after the last, which no ID of up to 7 bytes has: a child at the end of its block
  // or of its hits never holds the smallest key. An ID of another width hands the rest to the
  // general merge.
  static constexpr size_t kKeysPerChild = HitBlock::kCapacity + 1;
  static constexpr size_t kMaxNumberChildren = 10;
  bool numbers_ = false;
  size_t idWidth_ = 0;
  std::unique_ptr<uint64_t[]> keys_;
  std::unique_ptr<char[]> ids_;
};

// Many children (a long text): Next and Advance keep a min-heap of (child, current hit) pairs
// keyed on the hit's ID. NextBlock reads children with the same hits (a word repeated in the
// text) once; when the IDs are numbers (one width of up to 7 bytes, as the read segment's
// document numbers are) it adds the children's scores into counters per number, a window of
// numbers at a time, and otherwise merges the blocks through a tournament tree. Every way the
// constituents of a document are summed in child order, so all give the same scores to the bit.
class DisjunctionHeapSearcher final : public Searcher {
 public:
  DisjunctionHeapSearcher(std::vector<std::unique_ptr<Searcher>> searchers, int min,
                          SearcherOptions options);
  ~DisjunctionHeapSearcher() override;

  Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view id) override;
  Result<void> Close() override;
  uint64_t Count() const override;
  size_t DocumentMatchPoolSize() const override;
  int Min() const override { return min_; }
  Result<DocumentMatch*> Next(SearchContext& ctx) override;
  void SetQueryNorm(double norm) override;
  size_t Size() const override;
  double Weight() const override;
  // "disjunction_heap(min=N)[child, ...]" in child order.
  std::string Describe() const override;
  // When every child can.
  bool CanBlock() const override { return canBlock_; }
  // Each document once, scored as Next scores it.
  Result<size_t> NextBlock(SearchContext& ctx, HitBlock& block) override;

  double QueryNorm() const { return queryNorm_; }
  // Children read by NextBlock so far: one per distinct stream of hits (0 before the first).
  size_t StreamsRead() const { return numStreams_; }

 private:
  struct SearcherCurr {
    Searcher* searcher;
    DocumentMatch* curr;
    int idx;  // the child's position in searchers_
  };
  // The hits of one or more children that give the same hits: the first one's last block and
  // the position of its current hit in it. The children are streamChildren_[first, first + n).
  struct Stream {
    HitBlock block;
    size_t pos = 0;
    uint32_t first = 0;
    uint32_t n = 0;
    bool done = false;
    // Counting in windows: the block's IDs checked for their width so far, and the end of the
    // hits of the window being counted.
    size_t checked = 0;
    size_t runEnd = 0;
  };
  Status initSearchers(SearchContext& ctx);
  void updateMatches();
  void push(SearcherCurr sc);
  SearcherCurr pop();
  Status initStreams(SearchContext& ctx);
  // Adds stream s's current hit to the constituents and moves the stream past it.
  Status advanceStream(SearchContext& ctx, uint32_t s);
  // Whether stream a's current hit comes before stream b's; a stream at its end comes last.
  bool before(uint32_t a, uint32_t b) const;
  void setCurrent(uint32_t s);
  // Plays the winner s, whose current hit changed, up to the root again.
  void replay(uint32_t s);
  // Builds the tree over the streams' current hits; from then on NextBlock merges.
  void startMerge();
  // Counts the next window of document numbers; false at the end of every stream.
  Result<bool> fillWindow(SearchContext& ctx);
  Result<size_t> nextBlockWindowed(SearchContext& ctx, HitBlock& out);
  // Points the first `count` IDs of `out` into ids_.
  void finishBlock(HitBlock& out, size_t count);

  int numSearchers_;
  scorer::DisjunctionQueryScorer scorer_;
  int min_;
  double queryNorm_ = 0;
  bool initialized_ = false;
  std::vector<std::unique_ptr<Searcher>> searchers_;
  std::vector<SearcherCurr> heap_;
  std::vector<DocumentMatch*> matching_;
  std::vector<SearcherCurr> matchingCurrs_;  // in child order
  std::vector<SearcherCurr> kept_;           // reused by Advance
  bool canBlock_;

  // Made by the first NextBlock.
  std::unique_ptr<Stream[]> streams_;
  uint32_t numStreams_ = 0;
  std::vector<uint32_t> streamChildren_;
  // A stream's current hit: its ID and the ID's first 16 bytes as two order keys. At the end
  // of the stream both keys are all ones and Live is false.
  struct Current {
    uint64_t Key = ~uint64_t{0};
    uint64_t Key2 = ~uint64_t{0};
    std::string_view ID;
    bool Live = false;
  };
  // Index-aligned with streams_, plus one stream always at its end that pads the tree's leaves.
  std::vector<Current> curr_;
  // Tournament tree over the streams: node k of [1, leaves_) holds the loser of the match
  // played there with its current hit's keys, winner_ the stream on the smallest ID.
  struct Node {
    uint64_t Key = ~uint64_t{0};
    uint64_t Key2 = ~uint64_t{0};
    uint32_t Stream = 0;
  };
  std::vector<Node> nodes_;
  uint32_t leaves_ = 0;
  uint32_t winner_ = 0;
  // When every ID has the same width of up to 7 bytes, the IDs are read as numbers and hits are
  // counted in windows of kWindow numbers: windowSum_ and windowCount_ (the constituents) per
  // number from windowLo_, touched_ the slots used in ID order, emitted_ those handed out.
  static constexpr uint64_t kWindow = 16384;
  bool windowed_ = false;
  size_t idWidth_ = 0;
  std::vector<uint32_t> streamOfChild_;
  uint64_t windowLo_ = 0;
  std::vector<double> windowSum_;
  std::vector<uint32_t> windowCount_;
  std::vector<uint32_t> touched_;
  size_t emitted_ = 0;
  // The IDs of the block handed out: the streams' blocks may be refilled under them.
  std::string ids_;
  uint32_t idEnd_[HitBlock::kCapacity];
  // The (child, score) pairs of the document being merged: the first numConstituents_.
  std::vector<std::pair<uint32_t, double>> constituents_;
  size_t numConstituents_ = 0;
  // coords_[k] = k / numSearchers_, the coordination factor of k matching children.
  std::vector<double> coords_;
};

namespace detail {
// Shared by the multi-child searchers.
uint64_t SumCounts(const std::vector<std::unique_ptr<Searcher>>& searchers);
size_t SumPoolSizes(const std::vector<std::unique_ptr<Searcher>>& searchers);
double SumWeights(const std::vector<std::unique_ptr<Searcher>>& searchers);
Result<void> CloseAll(std::vector<std::unique_ptr<Searcher>>& searchers);
std::string DescribeAll(const std::vector<std::unique_ptr<Searcher>>& searchers);
}  // namespace detail

}  // namespace trovel::search::searcher
