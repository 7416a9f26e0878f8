#include <fmt/format.h>

#include <algorithm>

#include "trovel/search/searcher/disjunction_searcher.h"

namespace trovel::search::searcher {

namespace {

// std heaps put the greatest on top; "greater ID" as the order makes the smallest ID the top.
struct HeapOrder {
  template <typename T>
  bool operator()(const T& a, const T& b) const {
    return a.curr->IndexInternalID > b.curr->IndexInternalID;
  }
};

}  // namespace

DisjunctionHeapSearcher::DisjunctionHeapSearcher(index::IndexReader* indexReader,
                                                 std::vector<std::unique_ptr<Searcher>> searchers,
                                                 int min, SearcherOptions options)
    : indexReader_(indexReader),
      numSearchers_(static_cast<int>(searchers.size())),
      scorer_(std::move(options)),
      min_(min),
      searchers_(std::move(searchers)) {
  heap_.reserve(searchers_.size());
  matching_.reserve(searchers_.size());
  matchingCurrs_.reserve(searchers_.size());
  kept_.reserve(searchers_.size());
  queryNorm_ = ComputeQueryNorm(searchers_);
}

DisjunctionHeapSearcher::~DisjunctionHeapSearcher() { (void)Close(); }

void DisjunctionHeapSearcher::push(SearcherCurr sc) {
  heap_.push_back(sc);
  std::push_heap(heap_.begin(), heap_.end(), HeapOrder{});
}

DisjunctionHeapSearcher::SearcherCurr DisjunctionHeapSearcher::pop() {
  std::pop_heap(heap_.begin(), heap_.end(), HeapOrder{});
  SearcherCurr sc = heap_.back();
  heap_.pop_back();
  return sc;
}

Status DisjunctionHeapSearcher::initSearchers(SearchContext& ctx) {
  for (auto& s : searchers_) {
    TROVEL_ASSIGN_OR_RETURN(DocumentMatch * curr, s->Next(ctx));
    if (curr != nullptr)
      push({s.get(), curr});
  }
  updateMatches();
  initialized_ = true;
  return Status();
}

void DisjunctionHeapSearcher::updateMatches() {
  matching_.clear();
  matchingCurrs_.clear();
  if (heap_.empty())
    return;
  SearcherCurr first = pop();
  matching_.push_back(first.curr);
  matchingCurrs_.push_back(first);
  while (!heap_.empty() && heap_.front().curr->IndexInternalID == first.curr->IndexInternalID) {
    SearcherCurr sc = pop();
    matching_.push_back(sc.curr);
    matchingCurrs_.push_back(sc);
  }
}

Result<DocumentMatch*> DisjunctionHeapSearcher::Next(SearchContext& ctx) {
  if (!initialized_)
    TROVEL_RETURN_IF_ERROR(initSearchers(ctx));
  while (!matching_.empty()) {
    int countMatch = static_cast<int>(matching_.size());
    DocumentMatch* rv = nullptr;
    if (countMatch >= min_)
      rv = scorer_.Score(ctx, matching_, countMatch, numSearchers_);
    for (SearcherCurr& sc : matchingCurrs_) {
      if (sc.curr != rv)
        ctx.DocumentMatchPool->Put(sc.curr);
      sc.curr = nullptr;
      TROVEL_ASSIGN_OR_RETURN(sc.curr, sc.searcher->Next(ctx));
      if (sc.curr != nullptr)
        push(sc);
    }
    updateMatches();
    if (countMatch >= min_)
      return rv;
  }
  return nullptr;
}

Result<DocumentMatch*> DisjunctionHeapSearcher::Advance(SearchContext& ctx, std::string_view id) {
  if (!initialized_)
    TROVEL_RETURN_IF_ERROR(initSearchers(ctx));
  for (const SearcherCurr& sc : matchingCurrs_) push(sc);
  matching_.clear();
  matchingCurrs_.clear();
  kept_.clear();
  while (!heap_.empty() && std::string_view(heap_.front().curr->IndexInternalID) < id) {
    SearcherCurr sc = pop();
    ctx.DocumentMatchPool->Put(sc.curr);
    sc.curr = nullptr;
    TROVEL_ASSIGN_OR_RETURN(sc.curr, sc.searcher->Advance(ctx, id));
    if (sc.curr != nullptr)
      kept_.push_back(sc);
  }
  for (const SearcherCurr& sc : kept_) push(sc);
  updateMatches();
  return Next(ctx);
}

Result<void> DisjunctionHeapSearcher::Close() { return detail::CloseAll(searchers_); }

uint64_t DisjunctionHeapSearcher::Count() const { return detail::SumCounts(searchers_); }

size_t DisjunctionHeapSearcher::DocumentMatchPoolSize() const {
  return detail::SumPoolSizes(searchers_);
}

void DisjunctionHeapSearcher::SetQueryNorm(double norm) {
  for (auto& s : searchers_) s->SetQueryNorm(norm);
}

double DisjunctionHeapSearcher::Weight() const { return detail::SumWeights(searchers_); }

size_t DisjunctionHeapSearcher::Size() const {
  size_t n =
      sizeof(*this) +
      (heap_.capacity() + matchingCurrs_.capacity() + kept_.capacity()) * sizeof(SearcherCurr) +
      matching_.capacity() * sizeof(void*);
  for (const auto& s : searchers_) n += s->Size();
  for (const SearcherCurr& sc : heap_)
    n += sizeof(DocumentMatch) + sc.curr->IndexInternalID.capacity();
  return n;
}

std::string DisjunctionHeapSearcher::Describe() const {
  return fmt::format("disjunction_heap(min={}){}", min_, detail::DescribeAll(searchers_));
}

}  // namespace trovel::search::searcher
