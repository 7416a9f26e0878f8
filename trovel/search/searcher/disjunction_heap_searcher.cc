#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_map>

#include "trovel/search/searcher/disjunction_searcher.h"
#include "trovel/search/searcher/term_searcher.h"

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

DisjunctionHeapSearcher::DisjunctionHeapSearcher(std::vector<std::unique_ptr<Searcher>> searchers,
                                                 int min, SearcherOptions options)
    : numSearchers_(static_cast<int>(searchers.size())),
      scorer_(std::move(options)),
      min_(min),
      searchers_(std::move(searchers)) {
  heap_.reserve(searchers_.size());
  matching_.reserve(searchers_.size());
  matchingCurrs_.reserve(searchers_.size());
  kept_.reserve(searchers_.size());
  queryNorm_ = ComputeQueryNorm(searchers_);
  canBlock_ = std::all_of(searchers_.begin(), searchers_.end(),
                          [](const std::unique_ptr<Searcher>& s) { return s->CanBlock(); });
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
  for (size_t i = 0; i < searchers_.size(); ++i) {
    TROVEL_ASSIGN_OR_RETURN(DocumentMatch * curr, searchers_[i]->Next(ctx));
    if (curr != nullptr)
      push({searchers_[i].get(), curr, static_cast<int>(i)});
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
  matchingCurrs_.push_back(first);
  while (!heap_.empty() && heap_.front().curr->IndexInternalID == first.curr->IndexInternalID) {
    SearcherCurr sc = pop();
    matchingCurrs_.push_back(sc);
  }
  // The heap pops equal IDs in no fixed order: child order makes the sum's rounding one.
  if (matchingCurrs_.size() > 1) {
    std::sort(matchingCurrs_.begin(), matchingCurrs_.end(),
              [](const SearcherCurr& a, const SearcherCurr& b) { return a.idx < b.idx; });
  }
  for (const SearcherCurr& sc : matchingCurrs_) matching_.push_back(sc.curr);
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

namespace {

// Compares two IDs whose first 16 bytes are equal as bytes (zero-filled past a shorter one).
inline int compareRest(std::string_view a, std::string_view b) {
  if (a.size() > 16 && b.size() > 16) {
    if (int c = a.substr(16).compare(b.substr(16)); c != 0)
      return c;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

bool DisjunctionHeapSearcher::before(uint32_t a, uint32_t b) const {
  const Current& x = curr_[a];
  const Current& y = curr_[b];
  if (x.Key != y.Key)
    return x.Key < y.Key;
  if (x.Key2 != y.Key2)
    return x.Key2 < y.Key2;
  if (!x.Live || !y.Live)
    return x.Live && !y.Live;
  // Streams on one ID come out in stream order, which is the order of their first children.
  const int c = compareRest(x.ID, y.ID);
  return c != 0 ? c < 0 : a < b;
}

void DisjunctionHeapSearcher::replay(uint32_t s) {
  // The rising stream's keys stay in registers and each node holds its loser's keys, so a match
  // costs one load; it is decided without a jump, as the loser at a node is a hit of any stream
  // and a jump would be mispredicted half the time.
  uint64_t key = curr_[s].Key, key2 = curr_[s].Key2;
  for (uint32_t k = (leaves_ + s) >> 1; k > 0; k >>= 1) {
    Node& node = nodes_[k];
    const uint64_t lKey = node.Key, lKey2 = node.Key2;
    const uint32_t l = node.Stream;
    bool lFirst = (lKey < key) | ((lKey == key) & (lKey2 < key2));
    if ((lKey == key) & (lKey2 == key2)) [[unlikely]]
      lFirst = before(l, s);
    // All ones when the loser goes on and the rising stream stays here.
    const uint64_t swap = -static_cast<uint64_t>(lFirst);
    const auto swap32 = static_cast<uint32_t>(swap);
    node.Key = lKey ^ ((lKey ^ key) & swap);
    node.Key2 = lKey2 ^ ((lKey2 ^ key2) & swap);
    node.Stream = l ^ ((l ^ s) & swap32);
    s ^= (s ^ l) & swap32;
    key ^= (key ^ lKey) & swap;
    key2 ^= (key2 ^ lKey2) & swap;
  }
  winner_ = s;
}

void DisjunctionHeapSearcher::setCurrent(uint32_t s) {
  const Stream& st = streams_[s];
  Current& c = curr_[s];
  c.ID = st.block.IDs[st.pos];
  c.Key = st.block.Keys[st.pos];
  // The bytes past the eighth of a longer ID: a block's IDs may be read eight bytes at a time
  // from any ID's start, so also from an ID's ninth byte.
  c.Key2 = c.ID.size() > 8 ? IDOrderKey(c.ID.substr(8)) : 0;
  c.Live = true;
  // Hundreds of streams are read a hit at a time each, too many for the hardware to see the
  // sequential runs: fetch a few hits ahead.
  const size_t ahead = std::min(st.pos + 8, HitBlock::kCapacity - 1);
  __builtin_prefetch(&st.block.Keys[ahead]);
  __builtin_prefetch(&st.block.IDs[ahead]);
  __builtin_prefetch(&st.block.Scores[ahead]);
  __builtin_prefetch(st.block.IDs[std::min(st.pos + 4, st.block.Size - 1)].data());
}

Status DisjunctionHeapSearcher::advanceStream(SearchContext& ctx, uint32_t s) {
  Stream& st = streams_[s];
  const double score = st.block.Scores[st.pos];
  for (uint32_t k = st.first; k < st.first + st.n; ++k)
    constituents_[numConstituents_++] = {streamChildren_[k], score};
  if (++st.pos == st.block.Size) {
    TROVEL_ASSIGN_OR_RETURN(size_t n,
                            searchers_[streamChildren_[st.first]]->NextBlock(ctx, st.block));
    st.pos = 0;
    if (n == 0) {
      st.done = true;
      curr_[s] = Current();
      return Status();
    }
  }
  setCurrent(s);
  return Status();
}

void DisjunctionHeapSearcher::startMerge() {
  windowed_ = false;
  curr_.assign(numStreams_ + 1, Current());
  for (uint32_t s = 0; s < numStreams_; ++s) {
    if (!streams_[s].done)
      setCurrent(s);
  }
  // Leaves past the last stream hold the stream at its end; each node keeps its match's loser.
  leaves_ = std::bit_ceil(std::max<uint32_t>(numStreams_, 2));
  std::vector<uint32_t> winners(2 * size_t{leaves_}, numStreams_);
  for (uint32_t s = 0; s < numStreams_; ++s) winners[leaves_ + s] = s;
  nodes_.assign(leaves_, Node());
  for (size_t k = leaves_ - 1; k > 0; --k) {
    const uint32_t a = winners[size_t{2} * k], b = winners[size_t{2} * k + 1];
    const bool bFirst = before(b, a);
    winners[k] = bFirst ? b : a;
    const uint32_t l = bFirst ? a : b;
    nodes_[k] = {curr_[l].Key, curr_[l].Key2, l};
  }
  winner_ = winners[1];
}

Result<bool> DisjunctionHeapSearcher::fillWindow(SearchContext& ctx) {
  const int shift = static_cast<int>(64 - 8 * idWidth_);  // 8 to 56
  auto number = [shift](uint64_t key) { return key >> shift; };
  // The window starts at the smallest current hit and ends before the first hit that some
  // stream does not hold in its block yet, so the hits counted are all in memory.
  uint64_t lo = ~uint64_t{0}, end = ~uint64_t{0};
  bool any = false;
  for (uint32_t s = 0; s < numStreams_; ++s) {
    Stream& st = streams_[s];
    if (st.done)
      continue;
    for (; st.checked < st.block.Size; ++st.checked) {
      if (st.block.IDs[st.checked].size() != idWidth_) {
        // IDs of another width: the tree merges the rest.
        startMerge();
        return true;
      }
    }
    any = true;
    lo = std::min(lo, number(st.block.Keys[st.pos]));
    end = std::min(end, number(st.block.Keys[st.block.Size - 1]) + 1);
  }
  if (!any)
    return false;
  const uint64_t hi = std::min(end, lo + kWindow);
  windowLo_ = lo;
  size_t hits = 0;
  for (uint32_t s = 0; s < numStreams_; ++s) {
    Stream& st = streams_[s];
    size_t i = st.pos;
    if (!st.done) {
      while (i < st.block.Size && number(st.block.Keys[i]) < hi) ++i;
    }
    st.runEnd = i;
    hits += (i - st.pos) * st.n;
  }
  // In ID order afterwards: a dense window is scanned, the slots of a sparse one listed and
  // sorted.
  const auto width = static_cast<uint32_t>(hi - lo);
  const bool dense = hits * 4 >= width;
  // Child by child, so each document's scores are added in child order.
  for (size_t c = 0; c < streamOfChild_.size(); ++c) {
    const Stream& st = streams_[streamOfChild_[c]];
    for (size_t i = st.pos; i < st.runEnd; ++i) {
      const auto slot = static_cast<uint32_t>(number(st.block.Keys[i]) - lo);
      if (!dense && windowCount_[slot] == 0)
        touched_.push_back(slot);
      ++windowCount_[slot];
      windowSum_[slot] += st.block.Scores[i];
    }
  }
  for (uint32_t s = 0; s < numStreams_; ++s) {
    Stream& st = streams_[s];
    if (st.done)
      continue;
    st.pos = st.runEnd;
    if (st.pos == st.block.Size) {
      TROVEL_ASSIGN_OR_RETURN(size_t n,
                              searchers_[streamChildren_[st.first]]->NextBlock(ctx, st.block));
      st.pos = 0;
      st.checked = 0;
      st.done = n == 0;
    }
  }
  if (dense) {
    for (uint32_t slot = 0; slot < width; ++slot) {
      if (windowCount_[slot] != 0)
        touched_.push_back(slot);
    }
  } else {
    std::sort(touched_.begin(), touched_.end());
  }
  return true;
}

Result<size_t> DisjunctionHeapSearcher::nextBlockWindowed(SearchContext& ctx, HitBlock& out) {
  ids_.clear();
  size_t count = 0;
  while (count < HitBlock::kCapacity) {
    if (emitted_ == touched_.size()) {
      touched_.clear();
      emitted_ = 0;
      TROVEL_ASSIGN_OR_RETURN(bool more, fillWindow(ctx));
      if (!more || !windowed_)
        break;
      continue;
    }
    const uint32_t slot = touched_[emitted_++];
    const uint32_t countMatch = windowCount_[slot];
    const double sum = windowSum_[slot];
    windowCount_[slot] = 0;
    windowSum_[slot] = 0;
    if (static_cast<int>(countMatch) < min_)
      continue;
    const uint64_t number = windowLo_ + slot;
    for (size_t b = idWidth_; b-- > 0;) ids_.push_back(static_cast<char>(number >> (8 * b)));
    idEnd_[count] = static_cast<uint32_t>(ids_.size());
    out.Keys[count] = number << (64 - 8 * idWidth_);
    out.Scores[count] = sum * coords_[countMatch];
    ++count;
  }
  finishBlock(out, count);
  return count;
}

void DisjunctionHeapSearcher::finishBlock(HitBlock& out, size_t count) {
  // Zero bytes after the last ID, so that a reader may load eight bytes from any ID's start.
  ids_.append(8, '\0');
  for (size_t i = 0, start = 0; i < count; start = idEnd_[i++])
    out.IDs[i] = std::string_view(ids_.data() + start, idEnd_[i] - start);
  out.Size = count;
}

Status DisjunctionHeapSearcher::initStreams(SearchContext& ctx) {
  const size_t n = searchers_.size();
  // Children with the same hits share the stream of the first of them. Only term searchers can
  // tell; the same term comes from a word repeated in the text.
  std::vector<uint32_t> streamOf(n);
  std::unordered_map<std::string_view, uint32_t> firstWithTerm;
  for (size_t i = 0; i < n; ++i) {
    const auto* term = dynamic_cast<const TermSearcher*>(searchers_[i].get());
    if (term != nullptr) {
      auto [it, fresh] = firstWithTerm.try_emplace(term->Term(), static_cast<uint32_t>(i));
      if (!fresh && static_cast<const TermSearcher&>(*searchers_[it->second]).SameHits(*term)) {
        streamOf[i] = streamOf[it->second];
        continue;
      }
    }
    streamOf[i] = numStreams_++;
  }
  // Default-initialised, so that the blocks' arrays are not zeroed first (see the slice
  // searcher).
  streams_ = std::make_unique_for_overwrite<Stream[]>(numStreams_);
  // Each stream's children in ascending order, the streams one after the other.
  for (size_t i = 0; i < n; ++i) ++streams_[streamOf[i]].n;
  uint32_t at = 0;
  for (uint32_t s = 0; s < numStreams_; ++s) {
    streams_[s].first = at;
    at += streams_[s].n;
    streams_[s].n = 0;
  }
  streamChildren_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    Stream& st = streams_[streamOf[i]];
    streamChildren_[st.first + st.n++] = static_cast<uint32_t>(i);
  }

  for (uint32_t s = 0; s < numStreams_; ++s) {
    Stream& st = streams_[s];
    TROVEL_ASSIGN_OR_RETURN(size_t got,
                            searchers_[streamChildren_[st.first]]->NextBlock(ctx, st.block));
    st.done = got == 0;
    if (!st.done && idWidth_ == 0)
      idWidth_ = st.block.IDs[0].size();
  }
  streamOfChild_ = std::move(streamOf);
  // IDs of one width up to 7 bytes (the read segment's document numbers are 4) are numbers:
  // count in windows. Anything else goes through the tree.
  windowed_ = idWidth_ >= 1 && idWidth_ <= 7;
  if (!windowed_)
    startMerge();

  coords_.resize(n + 1);
  for (size_t k = 0; k <= n; ++k)
    coords_[k] = static_cast<double>(k) / static_cast<double>(numSearchers_);
  constituents_.resize(n);
  if (windowed_) {
    windowSum_.assign(kWindow, 0);
    windowCount_.assign(kWindow, 0);
  }
  return Status();
}

Result<size_t> DisjunctionHeapSearcher::NextBlock(SearchContext& ctx, HitBlock& out) {
  if (streams_ == nullptr)
    TROVEL_RETURN_IF_ERROR(initStreams(ctx));
  if (windowed_) {
    TROVEL_ASSIGN_OR_RETURN(size_t n, nextBlockWindowed(ctx, out));
    if (n > 0 || windowed_)
      return n;
  }
  ids_.clear();
  size_t count = 0;
  while (count < HitBlock::kCapacity && curr_[winner_].Live) {
    const uint64_t key = curr_[winner_].Key, key2 = curr_[winner_].Key2;
    const size_t at = ids_.size();
    ids_.append(curr_[winner_].ID);
    // The hit's ID outlives the stream's block, which moving past the hit may refill.
    const std::string_view id(ids_.data() + at, ids_.size() - at);  // valid until the next append
    // Every stream on that ID, in stream order; each moves past it.
    numConstituents_ = 0;
    size_t streamsMatched = 0;
    bool shared = false;
    for (;;) {
      const uint32_t w = winner_;
      shared |= streams_[w].n > 1;
      ++streamsMatched;
      TROVEL_RETURN_IF_ERROR(advanceStream(ctx, w));
      replay(w);
      const Current& next = curr_[winner_];
      if (next.Key != key || next.Key2 != key2 || !next.Live || compareRest(next.ID, id) != 0)
        break;
    }
    const int countMatch = static_cast<int>(numConstituents_);
    if (countMatch < min_) {
      ids_.resize(at);
      continue;
    }
    // As Next: the constituents' scores added in child order. Streams come in the order of
    // their first children, so only the children of a shared stream can be out of order.
    if (shared && streamsMatched > 1) {
      std::sort(constituents_.begin(), constituents_.begin() + countMatch,
                [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    double sum = 0;
    for (int i = 0; i < countMatch; ++i) sum += constituents_[i].second;
    idEnd_[count] = static_cast<uint32_t>(ids_.size());
    out.Keys[count] = key;
    out.Scores[count] = sum * coords_[countMatch];
    ++count;
  }
  finishBlock(out, count);
  return count;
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
