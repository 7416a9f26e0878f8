// ConjunctionSearcher: the documents matched by every child, scored as the sum of the children's
// scores. Children are walked rarest first; each step advances the children behind the furthest
// current ID to it until all stand on one document. Computes the query norm of the tree below
// it once, at construction, and pushes it down. One thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trovel/search/scorer/disjunction_query_scorer.h"
#include "trovel/search/search.h"

namespace trovel::search::searcher {

class ConjunctionSearcher final : public Searcher {
 public:
  // REQUIRES: !searchers.empty()
  ConjunctionSearcher(std::vector<std::unique_ptr<Searcher>> searchers, SearcherOptions options);
  ~ConjunctionSearcher() override;

  Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view id) override;
  Result<void> Close() override;
  // The smallest child count: no more documents can match.
  uint64_t Count() const override;
  size_t DocumentMatchPoolSize() const override;
  int Min() const override { return 0; }
  Result<DocumentMatch*> Next(SearchContext& ctx) override;
  void SetQueryNorm(double norm) override;
  size_t Size() const override;
  double Weight() const override;
  // "conjunction[child, ...]", rarest child first.
  std::string Describe() const override;

  double QueryNorm() const { return queryNorm_; }

 private:
  Status initSearchers(SearchContext& ctx);

  std::vector<std::unique_ptr<Searcher>> searchers_;
  std::vector<DocumentMatch*> currs_;  // index-aligned; null once that child is exhausted
  scorer::ConjunctionQueryScorer scorer_;
  double queryNorm_ = 0;
  bool initialized_ = false;
  std::string target_;  // reused copy of the ID every child is advanced to
};

// A conjunction over `searchers` (owned from now on). An empty list matches nothing.
Result<std::unique_ptr<Searcher>> NewConjunctionSearcher(
    index::IndexReader& reader, std::vector<std::unique_ptr<Searcher>> searchers,
    SearcherOptions options);

}  // namespace trovel::search::searcher
