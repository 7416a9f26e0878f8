// Disjunction searchers: every document matched by at least `min` of the children, scored as
// the sum of the children's scores times matched / total. Two variants with one behaviour: a
// linear scan over the children's current hits for short lists (the usual few-word query), a
// min-heap keyed on the current hit's ID for long ones. Both compute the query norm of the tree
// below them once, at construction, and push it down. One thread.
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
// fails) requiring `min` (truncated toward zero) children to match. Fails with
// "TooManyClauses[%d > maxClauseCount, which is set to %d]" when limits.MaxClauseCount is set
// and exceeded.
Result<std::unique_ptr<Searcher>> NewDisjunctionSearcher(
    index::IndexReader& reader, std::vector<std::unique_ptr<Searcher>> searchers, double min,
    SearcherOptions options, DisjunctionLimits limits = {});

// Sets 1 / sqrt(sum of the children's weights) as every child's query norm; returns it.
double ComputeQueryNorm(const std::vector<std::unique_ptr<Searcher>>& searchers);

// Few children: the children are ordered by Count descending (stable), and each call scans
// their current hits.
class DisjunctionSliceSearcher final : public Searcher {
 public:
  DisjunctionSliceSearcher(index::IndexReader* indexReader,
                           std::vector<std::unique_ptr<Searcher>> searchers, int min,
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

  [[maybe_unused]] index::IndexReader* indexReader_;  // the snapshot searched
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
};

// Many children: a min-heap of (child, current hit) pairs keyed on the hit's ID.
class DisjunctionHeapSearcher final : public Searcher {
 public:
  DisjunctionHeapSearcher(index::IndexReader* indexReader,
                          std::vector<std::unique_ptr<Searcher>> searchers, int min,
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

  double QueryNorm() const { return queryNorm_; }

 private:
  struct SearcherCurr {
    Searcher* searcher;
    DocumentMatch* curr;
  };
  Status initSearchers(SearchContext& ctx);
  void updateMatches();
  void push(SearcherCurr sc);
  SearcherCurr pop();

  [[maybe_unused]] index::IndexReader* indexReader_;  // the snapshot searched
  int numSearchers_;
  scorer::DisjunctionQueryScorer scorer_;
  int min_;
  double queryNorm_ = 0;
  bool initialized_ = false;
  std::vector<std::unique_ptr<Searcher>> searchers_;
  std::vector<SearcherCurr> heap_;
  std::vector<DocumentMatch*> matching_;
  std::vector<SearcherCurr> matchingCurrs_;
  std::vector<SearcherCurr> kept_;  // reused by Advance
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
