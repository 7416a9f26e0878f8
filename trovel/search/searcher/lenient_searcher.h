// LenientSearcher: the hits of a lenient query, ranked coverage first. Its children are term
// searchers, each standing for one form of one query word (the word as typed, folded or
// stemmed, a completion of it, a near spelling) and boosted by how much that form is trusted.
// A document's score is
//
//   covered + S / (S + 1),   S = sum over the words it matches of the best child score of
//                                that word,
//
// where `covered` counts the query words the document matches in any form. Since S / (S + 1)
// is below 1, a document matching more words always ranks first, and among documents matching
// as many the weighted TF-IDF decides (ties by document ID, as everywhere). One thread.
//
// Under a reader's floor that only documents matching every word can pass, a child's postings
// that could not lift a document past it even with every other word at its best score are
// left out (HitBlock::Prune): the hits handed over are the same, the count of them a lower
// bound (HitBlock::Pruned). From then on, the children whose readers keep their lists as bits
// (Searcher::Dense) are no longer read: the documents matching every word are found from the
// bits, and only theirs are scored, but for each 64 of them whose S could not reach the floor
// with every word at its best there (passOverWords). The windows read from bits start small,
// so that the floor rises before most of them are counted.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "trovel/base/cpu.h"
#include "trovel/search/search.h"

namespace trovel::search::searcher {

class LenientSearcher final : public Searcher {
 public:
  // Use NewLenientSearcher.
  LenientSearcher(std::vector<std::unique_ptr<Searcher>> children, std::vector<int> wordOf,
                  int words, SearcherOptions options);
  ~LenientSearcher() override;

  // The first hit not below `id`, reading the hits before it one by one.
  Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view id) override;
  Result<void> Close() override;
  uint64_t Count() const override;
  size_t DocumentMatchPoolSize() const override { return 1; }
  int Min() const override { return 1; }
  // Hits carry ID and score; when explaining, an explanation of the two parts.
  Result<DocumentMatch*> Next(SearchContext& ctx) override;
  // The children are scored with a query norm of 1: their weights are the boosts alone.
  void SetQueryNorm(double) override {}
  size_t Size() const override;
  double Weight() const override { return 1; }
  // "lenient(words=N)[child, ...]".
  std::string Describe() const override;
  bool CanBlock() const override { return !options_.Explain; }
  Result<size_t> NextBlock(SearchContext& ctx, HitBlock& block) override;

  // Document numbers counted at once (the span of one window).
  static constexpr uint64_t kWindow = 8192;
  // Per-window sums and the children's blocks, reused from one search to the next on a thread.
  struct Window;

 private:
  struct ChildBlock {
    HitBlock block;       // the hits of a child read by NextBlock
    NumberBlock numbers;  // those of a child read by NextNumbers
    size_t size = 0;      // the current block's hits
    size_t pos = 0;
    size_t checked = 0;  // hits of the block whose ID width has been checked
    bool done = false;
    bool last = false;  // the block holds every hit still to come
    bool bits = false;  // read from its bits (dense_) from windowHi_ on, its block left alone
  };
  // How the windows read a child's block: by order keys, or by document numbers.
  struct KeyView;
  struct NumberView;
  // A child standing on a hit, with the order key of that hit's ID.
  struct HeapEntry {
    uint64_t key;
    uint32_t child;
  };
  Status init(SearchContext& ctx);
  // Counting in windows of document numbers.
  Result<size_t> nextBlockWindowed(SearchContext& ctx, HitBlock& out);
  // Counts the next window's hits; false at the end. Leaves the window and goes to the merge
  // when an ID of another width turns up.
  Result<bool> fillWindow(SearchContext& ctx);
  template <class View>
  Result<bool> fillWindowWith(SearchContext& ctx, const View& v);
  // Counts the hits of documents lo to hi (the window's) of every word.
  // visit(slot, i) for each hit i of c's block before document hi (slot: the document less lo),
  // from where the block stands, which then stands past them.
  template <class View, class Visit>
  static void eachInWindow(ChildBlock& c, const View& v, uint64_t lo, uint64_t hi,
                           const Visit& visit);
  template <class View>
  void countAll(const View& v, uint64_t lo, uint64_t hi);
  // Counts only the documents matching every word.
  template <class View>
  void countEveryWord(const View& v, uint64_t lo, uint64_t hi);
  // The children that keep their hits as bits go over to them (ChildBlock::bits).
  void enterBits();
  // Whether every word still has a hit to come from document `from` on.
  bool everyWordLeft(uint64_t from, bool& anyLeft) const;
  // As countEveryWord, the documents from `from` (lo <= from < lo + 64) to hi, some children
  // read from their bits; only the documents whose S reaches need_ are handed out, the others
  // counted in countedBelow_. REQUIRES: lo a multiple of 64, pruning_
  TROVEL_POPCOUNT_CLONES void countFromBits(uint64_t lo, uint64_t from, uint64_t hi);
  // Clears the words of `may` (words base to base + bitWords of bits) whose documents cannot
  // reach need_, and returns the documents cleared.
  TROVEL_POPCOUNT_CLONES uint64_t passOverWords(uint64_t* may, size_t base, size_t bitWords);
  // Word k's best child score in each document from lo to hi, into the slots (see the .cc).
  template <class View>
  size_t bestOfWord(const View& v, size_t k, uint64_t lo, uint64_t hi, const uint64_t* only,
                    bool& leftOut);
  void startMerge();
  // Zeroes the window's sums not handed out.
  void clearWindow();
  // Hands the window back to the thread's free ones.
  void releaseWindow();
  // Whether the children may leave postings out under the reader's floor, and how.
  void setPrunes(double floor);
  // Whether child i may leave out a run of its hits (HitFilter::PassOver).
  bool passOver(size_t i, uint64_t firstKey, uint64_t lastKey, double maxScore) const;
  // No hit of child j still to come, in its block or after it, with a key from firstKey to
  // lastKey scores above this.
  double childMaxIn(size_t j, uint64_t firstKey, uint64_t lastKey) const;
  // Each child's filter.
  struct ChildFilter final : HitFilter {
    const LenientSearcher* s = nullptr;
    size_t child = 0;
    bool PassOver(uint64_t firstKey, uint64_t lastKey, double maxScore) override {
      return s->passOver(child, firstKey, lastKey, maxScore);
    }
  };
  // Merging children's hits one ID at a time, for IDs that are not numbers of one width.
  Result<size_t> nextBlockMerged(SearchContext& ctx, HitBlock& out);
  Status refill(SearchContext& ctx, size_t i);
  // By the hit's ID, then by child.
  bool before(const HeapEntry& a, const HeapEntry& b) const;
  void push(size_t child);
  void siftDown(size_t i);

  std::vector<std::unique_ptr<Searcher>> children_;
  std::vector<int> wordOf_;  // index-aligned with children_
  int words_;
  SearcherOptions options_;
  bool initialized_ = false;
  ChildBlock* blocks_ = nullptr;  // one per child, in window_
  // The children by word, each word's in child order; word k's are byWord_[wordStart_[k] ..
  // wordStart_[k + 1]).
  std::vector<uint32_t> byWord_;
  std::vector<uint32_t> wordStart_;

  // Leaving postings out: the floor last looked at; whether it lets children leave postings
  // out (every word must be matched to pass it), and the S a document must then pass.
  double pruneFloor_ = -std::numeric_limits<double>::infinity();
  bool pruning_ = false;
  double need_ = 0;
  std::vector<ChildFilter> filters_;
  bool pruned_ = false;  // a child left postings out

  // Whether counting in windows: the window's hits are of document numbers windowLo_ + slot.
  bool windowed_ = false;
  // Whether every child gives document numbers (Searcher::NextNumbers).
  bool numbers_ = false;
  // The word of fewest postings, which leads when only documents matching every word count.
  size_t leader_ = 0;
  // Reading children from their bits: whether it was tried, whether any child is, each child's
  // bits (none for the others), and the end of the last window counted.
  bool triedBits_ = false;
  bool bits_ = false;
  std::vector<DenseHits> dense_;
  // The children read from bits by word: word k's are bitsOf_[bitsStart_[k] .. bitsStart_[k+1]).
  std::vector<uint32_t> bitsOf_;
  std::vector<uint32_t> bitsStart_;
  std::vector<double> blockBest_;  // per word and word of bits, scratch of countFromBits
  uint64_t windowHi_ = 0;
  uint64_t bitsSpan_ = kWindow;  // the documents of the next window read from bits
  bool raise_ = false;           // whether the last window's hits go out before the next window
  // Whether countFromBits bounds words of bits; those it bounded under the current floor, and
  // those it passed over.
  bool bound_ = false;
  static constexpr uint64_t kBoundTrial = 64;
  uint64_t boundChecks_ = 0;
  uint64_t boundSkips_ = 0;
  // Hits countFromBits counted below the floor and did not hand out, for the next block's
  // Skipped.
  uint64_t countedBelow_ = 0;
  size_t idWidth_ = 0;
  std::unique_ptr<Window> window_;
  uint64_t windowLo_ = 0;
  // Where handing out stands: the bits not yet handed out of the window's word emitWord_ - 1.
  size_t emitWord_ = 0;
  uint64_t emitBits_ = 0;
  std::string ids_;  // the IDs of the last block handed out, when the window made them

  // The merge.
  std::vector<HeapEntry> heap_;  // children standing on a hit, smallest ID on top
  std::vector<size_t> pending_;  // children whose block ran out, to refill before going on
  std::vector<double> best_;     // per word, the best child score of the current document
  std::vector<int> touched_;     // the words the current document matches
  // What Next hands out one at a time.
  HitBlock own_;
  size_t ownPos_ = 0;
  bool closed_ = false;
};

// A lenient searcher over `children` (owned from now on), child i standing for query word
// wordOf[i] of `words`. With no children it matches nothing.
// REQUIRES: every child can block (built without explanations or term vectors).
Result<std::unique_ptr<Searcher>> NewLenientSearcher(
    std::vector<std::unique_ptr<Searcher>> children, std::vector<int> wordOf, int words,
    SearcherOptions options);

}  // namespace trovel::search::searcher
