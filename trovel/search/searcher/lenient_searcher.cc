#include "trovel/search/searcher/lenient_searcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "trovel/search/searcher/disjunction_searcher.h"

namespace trovel::search::searcher {

LenientSearcher::LenientSearcher(index::IndexReader* indexReader,
                                 std::vector<std::unique_ptr<Searcher>> children,
                                 std::vector<int> wordOf, int words, SearcherOptions options)
    : indexReader_(indexReader),
      children_(std::move(children)),
      wordOf_(std::move(wordOf)),
      words_(words),
      options_(std::move(options)),
      best_(static_cast<size_t>(words), 0.0) {
  for (auto& c : children_) c->SetQueryNorm(1.0);
  heap_.reserve(children_.size());
  pending_.reserve(children_.size());
  touched_.reserve(static_cast<size_t>(words));
}

LenientSearcher::~LenientSearcher() { (void)Close(); }

bool LenientSearcher::before(const HeapEntry& a, const HeapEntry& b) const {
  if (a.key != b.key)
    return a.key < b.key;
  const ChildBlock& x = blocks_[a.child];
  const ChildBlock& y = blocks_[b.child];
  const int cmp = CompareIDs(a.key, x.block.IDs[x.pos], b.key, y.block.IDs[y.pos]);
  return cmp != 0 ? cmp < 0 : a.child < b.child;
}

void LenientSearcher::siftDown(size_t i) {
  const size_t n = heap_.size();
  const HeapEntry e = heap_[i];
  for (;;) {
    size_t c = 2 * i + 1;
    if (c >= n)
      break;
    if (c + 1 < n && before(heap_[c + 1], heap_[c]))
      ++c;
    if (!before(heap_[c], e))
      break;
    heap_[i] = heap_[c];
    i = c;
  }
  heap_[i] = e;
}

void LenientSearcher::push(size_t child) {
  const ChildBlock& c = blocks_[child];
  HeapEntry e{c.block.Keys[c.pos], static_cast<uint32_t>(child)};
  size_t i = heap_.size();
  heap_.push_back(e);
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!before(e, heap_[parent]))
      break;
    heap_[i] = heap_[parent];
    i = parent;
  }
  heap_[i] = e;
}

Status LenientSearcher::refill(SearchContext& ctx, size_t i) {
  ChildBlock& c = blocks_[i];
  TROVEL_ASSIGN_OR_RETURN(size_t n, children_[i]->NextBlock(ctx, c.block));
  c.pos = 0;
  if (n > 0)
    push(i);
  return Status();
}

Result<size_t> LenientSearcher::NextBlock(SearchContext& ctx, HitBlock& out) {
  if (children_.size() == 1) {
    // One child: its hits, rescored as the merge below would.
    TROVEL_ASSIGN_OR_RETURN(size_t got, children_[0]->NextBlock(ctx, out));
    for (size_t i = 0; i < got; ++i) out.Scores[i] = 1.0 + out.Scores[i] / (out.Scores[i] + 1.0);
    return got;
  }
  if (!initialized_) {
    initialized_ = true;
    blocks_ = std::make_unique<ChildBlock[]>(children_.size());
    for (size_t i = 0; i < children_.size(); ++i) TROVEL_RETURN_IF_ERROR(refill(ctx, i));
  }
  size_t count = 0;
  while (count < HitBlock::kCapacity) {
    if (!pending_.empty()) {
      // The hits already in `out` point into the children's blocks: hand them over first.
      if (count > 0)
        break;
      for (size_t i : pending_) TROVEL_RETURN_IF_ERROR(refill(ctx, i));
      pending_.clear();
    }
    if (heap_.empty())
      break;
    // Every child on the smallest ID; each moves past it, the top of the heap sinking to its
    // new place (one sift per posting).
    const HeapEntry first = heap_.front();
    const std::string_view id = blocks_[first.child].block.IDs[blocks_[first.child].pos];
    const uint64_t key = first.key;
    while (!heap_.empty()) {
      HeapEntry& top = heap_.front();
      const size_t i = top.child;
      ChildBlock& c = blocks_[i];
      if (top.key != key || CompareIDs(top.key, c.block.IDs[c.pos], key, id) != 0)
        break;
      const int w = wordOf_[i];
      const double s = c.block.Scores[c.pos];
      if (std::find(touched_.begin(), touched_.end(), w) == touched_.end()) {
        touched_.push_back(w);
        best_[static_cast<size_t>(w)] = s;
      } else {
        best_[static_cast<size_t>(w)] = std::max(best_[static_cast<size_t>(w)], s);
      }
      if (++c.pos == c.block.Size) {
        pending_.push_back(i);
        top = heap_.back();
        heap_.pop_back();
      } else {
        top.key = c.block.Keys[c.pos];
      }
      if (!heap_.empty())
        siftDown(0);
    }
    // Summed in word order, so the score does not depend on which child came first.
    if (touched_.size() > 1)
      std::sort(touched_.begin(), touched_.end());
    double sum = 0;
    for (int w : touched_) sum += best_[static_cast<size_t>(w)];
    out.IDs[count] = id;
    out.Keys[count] = key;
    out.Scores[count] = static_cast<double>(touched_.size()) + sum / (sum + 1.0);
    ++count;
    touched_.clear();
  }
  out.Size = count;
  return count;
}

Result<DocumentMatch*> LenientSearcher::Next(SearchContext& ctx) {
  if (ownPos_ == own_.Size) {
    TROVEL_ASSIGN_OR_RETURN(size_t n, NextBlock(ctx, own_));
    ownPos_ = 0;
    if (n == 0)
      return nullptr;
  }
  DocumentMatch* dm = ctx.DocumentMatchPool->Get();
  dm->IndexInternalID.assign(own_.IDs[ownPos_]);
  dm->Score = own_.Scores[ownPos_];
  if (options_.Explain) {
    const double covered = static_cast<int>(dm->Score);
    Explanation e{dm->Score, "sum of:", {}};
    e.Children.push_back({covered, fmt::format("query words matched, of {}", words_), {}});
    e.Children.push_back({dm->Score - covered, "weighted tf-idf S, as S / (S + 1)", {}});
    dm->Expl = std::make_unique<Explanation>(std::move(e));
  }
  ++ownPos_;
  return dm;
}

Result<DocumentMatch*> LenientSearcher::Advance(SearchContext& ctx, std::string_view id) {
  for (;;) {
    TROVEL_ASSIGN_OR_RETURN(DocumentMatch * dm, Next(ctx));
    if (dm == nullptr || std::string_view(dm->IndexInternalID) >= id)
      return dm;
    ctx.DocumentMatchPool->Put(dm);
  }
}

Result<void> LenientSearcher::Close() {
  if (closed_)
    return {};
  closed_ = true;
  return detail::CloseAll(children_);
}

uint64_t LenientSearcher::Count() const { return detail::SumCounts(children_); }

size_t LenientSearcher::Size() const {
  size_t n = sizeof(*this) + heap_.capacity() * sizeof(HeapEntry) +
             pending_.capacity() * sizeof(size_t) + best_.capacity() * sizeof(double) +
             wordOf_.capacity() * sizeof(int);
  if (blocks_ != nullptr)
    n += children_.size() * sizeof(ChildBlock);
  for (const auto& c : children_) n += c->Size();
  return n;
}

std::string LenientSearcher::Describe() const {
  return fmt::format("lenient(words={}){}", words_, detail::DescribeAll(children_));
}

Result<std::unique_ptr<Searcher>> NewLenientSearcher(
    index::IndexReader& reader, std::vector<std::unique_ptr<Searcher>> children,
    std::vector<int> wordOf, int words, SearcherOptions options) {
  return std::unique_ptr<Searcher>(std::make_unique<LenientSearcher>(
      &reader, std::move(children), std::move(wordOf), words, std::move(options)));
}

}  // namespace trovel::search::searcher
