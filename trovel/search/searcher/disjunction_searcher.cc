/*
 * Picks the disjunction variant from the number of children and supplies the loops over child
 * lists that multi-child searchers share. The factory owns the children it is given, so it closes
 * them itself when it refuses the list and otherwise moves them into the chosen searcher. The
 * query norm comes from the children's summed weights and is pushed back down to them.
 */
#include "trovel/search/searcher/disjunction_searcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace trovel::search::searcher {

namespace detail {

uint64_t SumCounts(const std::vector<std::unique_ptr<Searcher>>& searchers) {
  uint64_t n = 0;
  for (const auto& s : searchers) n += s->Count();
  return n;
}

size_t SumPoolSizes(const std::vector<std::unique_ptr<Searcher>>& searchers) {
  // One hit per child, as a searcher may hold every child's current hit at once, plus what the
  // children need themselves.
  size_t n = searchers.size();
  for (const auto& s : searchers) n += s->DocumentMatchPoolSize();
  return n;
}

double SumWeights(const std::vector<std::unique_ptr<Searcher>>& searchers) {
  double sum = 0;
  for (const auto& s : searchers) sum += s->Weight();
  return sum;
}

Result<void> CloseAll(std::vector<std::unique_ptr<Searcher>>& searchers) {
  Status first;
  for (auto& s : searchers) {
    if (s == nullptr)
      continue;
    Result<void> r = s->Close();
    // A failure does not stop the loop: the remaining children are still closed, and the first
    // error is returned.
    if (!r && first.ok())
      first = r.status();
  }
  return first;
}

std::string DescribeAll(const std::vector<std::unique_ptr<Searcher>>& searchers) {
  std::string out = "[";
  for (size_t i = 0; i < searchers.size(); ++i) {
    if (i > 0)
      out += ", ";
    out += searchers[i]->Describe();
  }
  out += "]";
  return out;
}

}  // namespace detail

double ComputeQueryNorm(const std::vector<std::unique_ptr<Searcher>>& searchers) {
  double sumOfSquaredWeights = detail::SumWeights(searchers);
  // Child weights of 9 and 16 sum to 25 and give each child a norm of 1 / 5 = 0.2.
  double queryNorm = 1.0 / std::sqrt(sumOfSquaredWeights);
  for (const auto& s : searchers) s->SetQueryNorm(queryNorm);
  return queryNorm;
}

Result<std::unique_ptr<Searcher>> NewDisjunctionSearcher(
    index::IndexReader& /*reader*/, std::vector<std::unique_ptr<Searcher>> searchers, double min,
    SearcherOptions options, DisjunctionLimits limits) {
  if (limits.MaxClauseCount != 0 && searchers.size() > limits.MaxClauseCount) {
    (void)detail::CloseAll(searchers);
    return Status::Errorf("TooManyClauses[{} > maxClauseCount, which is set to {}]",
                          searchers.size(), limits.MaxClauseCount);
  }
  int m = static_cast<int>(min);
  // The limit itself stays with the slice: by default 10 children are scanned and 11 go to the
  // heap.
  if (searchers.size() > limits.HeapTakeover) {
    return std::unique_ptr<Searcher>(
        std::make_unique<DisjunctionHeapSearcher>(std::move(searchers), m, std::move(options)));
  }
  return std::unique_ptr<Searcher>(
      std::make_unique<DisjunctionSliceSearcher>(std::move(searchers), m, std::move(options)));
}

}  // namespace trovel::search::searcher
