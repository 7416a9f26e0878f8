/*
 * Intersects its children's ascending hit streams by leapfrogging. currs_[i] holds the unread hit
 * of searchers_[i]; Next takes the highest of these IDs as target, advances the children behind
 * it, and repeats until they all agree. The agreeing hits are then merged by the scorer and each
 * child is moved on before the result is returned. A null in currs_ after initialisation means
 * that child is exhausted, which ends the conjunction.
 */
#include "trovel/search/searcher/conjunction_searcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "trovel/search/searcher/disjunction_searcher.h"
#include "trovel/search/searcher/match_none_searcher.h"

namespace trovel::search::searcher {

ConjunctionSearcher::ConjunctionSearcher(std::vector<std::unique_ptr<Searcher>> searchers,
                                         SearcherOptions options)
    : searchers_(std::move(searchers)),
      currs_(searchers_.size(), nullptr),
      scorer_(std::move(options)) {
  // The rarest child first: it decides how far the others jump.
  std::stable_sort(searchers_.begin(), searchers_.end(),
                   [](const std::unique_ptr<Searcher>& a, const std::unique_ptr<Searcher>& b) {
                     // Sorting happens before any hit is read, so currs_[i] and searchers_[i] stay
                     // paired from then on.
                     return a->Count() < b->Count();
                   });
  queryNorm_ = ComputeQueryNorm(searchers_);
}

// The interface lets Close be called twice, so an earlier explicit Close does no harm; a
// destructor can't report the result.
ConjunctionSearcher::~ConjunctionSearcher() { (void)Close(); }

Status ConjunctionSearcher::initSearchers(SearchContext& ctx) {
  for (size_t i = 0; i < searchers_.size(); ++i) {
    TROVEL_ASSIGN_OR_RETURN(currs_[i], searchers_[i]->Next(ctx));
  }
  initialized_ = true;
  return Status();
}

Result<DocumentMatch*> ConjunctionSearcher::Next(SearchContext& ctx) {
  if (!initialized_)
    TROVEL_RETURN_IF_ERROR(initSearchers(ctx));
  while (true) {
    // Any exhausted child ends the conjunction.
    size_t maxIdx = 0;
    for (size_t i = 0; i < currs_.size(); ++i) {
      if (currs_[i] == nullptr)
        return nullptr;
      if (currs_[i]->IndexInternalID > currs_[maxIdx]->IndexInternalID)
        maxIdx = i;
    }
    // With children at 3, 7 and 5 the target is 7. If the first lands on 7 and the last on 9, the
    // pass stops and the next one aims at 9.
    target_.assign(currs_[maxIdx]->IndexInternalID);
    bool aligned = true;
    for (size_t i = 0; i < currs_.size(); ++i) {
      if (currs_[i]->IndexInternalID == target_)
        continue;
      ctx.DocumentMatchPool->Put(currs_[i]);
      // Cleared before the call that can fail, so currs_ never keeps a record already given back
      // to the pool.
      currs_[i] = nullptr;
      TROVEL_ASSIGN_OR_RETURN(currs_[i], searchers_[i]->Advance(ctx, target_));
      if (currs_[i] == nullptr)
        return nullptr;
      // Advance can't land below the target, so a mismatch is an overshoot: no document at target_
      // can match, and advancing the remaining children to it would be wasted.
      if (currs_[i]->IndexInternalID != target_) {
        aligned = false;
        break;
      }
    }
    if (!aligned)
      continue;
    DocumentMatch* rv = scorer_.Score(ctx, currs_);
    for (size_t i = 0; i < currs_.size(); ++i) {
      // rv is one of the children's own records and now belongs to the caller; putting it back
      // would let the pool reuse a hit still in use.
      if (currs_[i] != rv)
        ctx.DocumentMatchPool->Put(currs_[i]);
      currs_[i] = nullptr;
      TROVEL_ASSIGN_OR_RETURN(currs_[i], searchers_[i]->Next(ctx));
    }
    return rv;
  }
}

Result<DocumentMatch*> ConjunctionSearcher::Advance(SearchContext& ctx, std::string_view id) {
  if (!initialized_)
    TROVEL_RETURN_IF_ERROR(initSearchers(ctx));
  for (size_t i = 0; i < currs_.size(); ++i) {
    if (currs_[i] == nullptr)
      return nullptr;
    // A child already at or past id keeps its hit, since advancing it would lose a possible match.
    // Next then aligns the children.
    if (std::string_view(currs_[i]->IndexInternalID) >= id)
      continue;
    ctx.DocumentMatchPool->Put(currs_[i]);
    currs_[i] = nullptr;
    TROVEL_ASSIGN_OR_RETURN(currs_[i], searchers_[i]->Advance(ctx, id));
  }
  return Next(ctx);
}

Result<void> ConjunctionSearcher::Close() { return detail::CloseAll(searchers_); }

uint64_t ConjunctionSearcher::Count() const {
  // An intersection can't be larger than its smallest child, so the minimum serves as the
  // estimate.
  uint64_t n = searchers_.empty() ? 0 : searchers_[0]->Count();
  for (const auto& s : searchers_) n = std::min(n, s->Count());
  return n;
}

size_t ConjunctionSearcher::DocumentMatchPoolSize() const {
  // No extra record is needed for the result, which reuses a child's.
  return detail::SumPoolSizes(searchers_);
}

void ConjunctionSearcher::SetQueryNorm(double norm) {
  for (auto& s : searchers_) s->SetQueryNorm(norm);
}

double ConjunctionSearcher::Weight() const { return detail::SumWeights(searchers_); }

size_t ConjunctionSearcher::Size() const {
  size_t n = sizeof(*this) + currs_.capacity() * sizeof(void*) + target_.capacity();
  for (const auto& s : searchers_) n += s->Size();
  return n;
}

std::string ConjunctionSearcher::Describe() const {
  return fmt::format("conjunction{}", detail::DescribeAll(searchers_));
}

Result<std::unique_ptr<Searcher>> NewConjunctionSearcher(
    index::IndexReader& reader, std::vector<std::unique_ptr<Searcher>> searchers,
    SearcherOptions options) {
  // Next indexes currs_[maxIdx] without checking for emptiness, so a conjunction without children
  // must not be built.
  if (searchers.empty())
    return NewMatchNoneSearcher(reader);
  return std::unique_ptr<Searcher>(
      std::make_unique<ConjunctionSearcher>(std::move(searchers), std::move(options)));
}

}  // namespace trovel::search::searcher
