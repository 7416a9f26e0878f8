#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "trovel/search/searcher/disjunction_searcher.h"

namespace trovel::search::searcher {

DisjunctionSliceSearcher::DisjunctionSliceSearcher(std::vector<std::unique_ptr<Searcher>> searchers,
                                                   int min, SearcherOptions options)
    : searchers_(std::move(searchers)),
      numSearchers_(static_cast<int>(searchers_.size())),
      scorer_(std::move(options)),
      min_(min) {
  // The most frequent children first; equal counts keep the query's order. An insertion sort,
  // stable and without a buffer, for the few children of this variant.
  for (size_t i = 1; i < searchers_.size(); ++i) {
    for (size_t j = i; j > 0 && searchers_[j]->Count() > searchers_[j - 1]->Count(); --j)
      std::swap(searchers_[j], searchers_[j - 1]);
  }
  queryNorm_ = ComputeQueryNorm(searchers_);
  canBlock_ = std::all_of(searchers_.begin(), searchers_.end(),
                          [](const std::unique_ptr<Searcher>& s) { return s->CanBlock(); });
}

Status DisjunctionSliceSearcher::refill(SearchContext& ctx, size_t i) {
  ChildBlock& c = blocks_[i];
  c.block.Width = 0;
  TROVEL_ASSIGN_OR_RETURN(size_t n, searchers_[i]->NextBlock(ctx, c.block));
  c.pos = 0;
  c.done = n == 0;
  return Status();
}

Result<size_t> DisjunctionSliceSearcher::NextBlock(SearchContext& ctx, HitBlock& out) {
  const size_t n = searchers_.size();
  if (n == 1 && min_ <= 1) {
    // Every hit of the one child, rescored as the merge below would.
    const double coord = 1.0 / static_cast<double>(numSearchers_);
    // The reader's floor is for the rescored hits, not the child's.
    const double floor = out.Floor;
    out.Floor = -std::numeric_limits<double>::infinity();
    Result<size_t> read = searchers_[0]->NextBlock(ctx, out);
    out.Floor = floor;
    TROVEL_ASSIGN_OR_RETURN(size_t got, std::move(read));
    if (coord != 1.0) {
      for (size_t i = 0; i < got; ++i) {
        double sum = 0;
        sum += out.Scores[i];
        out.Scores[i] = sum * coord;
      }
    } else {
      // (0 + s) * 1 is s itself but for -0, which it makes +0: only zeros are written.
      for (size_t i = 0; i < got; ++i) {
        if (out.Scores[i] == 0)
          out.Scores[i] = 0;
      }
    }
    return got;
  }
  if (blocks_ == nullptr) {
    // Default-initialised: value-initialising would zero every block's arrays (8 KiB a child)
    // before the member initialisers run, and nothing reads a block past its Size.
    blocks_ = std::make_unique_for_overwrite<ChildBlock[]>(n);
    coords_.resize(n + 1);
    for (size_t k = 0; k <= n; ++k)
      coords_[k] = static_cast<double>(k) / static_cast<double>(numSearchers_);
    // The merge of numbers is written for the few children of this variant.
    numbers_ = n <= kMaxNumberChildren;
    // Neither is read where it was not written, so neither is zeroed first.
    keys_ = std::make_unique_for_overwrite<uint64_t[]>(n * kKeysPerChild);
    for (size_t i = 0; i < n; ++i) TROVEL_RETURN_IF_ERROR(refillNumbers(ctx, i));
    if (numbers_)
      ids_ = std::make_unique_for_overwrite<char[]>(HitBlock::kCapacity * 8 + 8);
  }
  if (numbers_)
    return nextBlockOfNumbers(ctx, out);
  ChildBlock* const cb = blocks_.get();
  size_t count = 0;
  while (count < HitBlock::kCapacity) {
    if (refillPending_) {
      // The hits already in `out` point into the children's blocks: hand them over first.
      if (count > 0)
        break;
      for (size_t i = 0; i < n; ++i) {
        if (!cb[i].done && cb[i].pos == cb[i].block.Size)
          TROVEL_RETURN_IF_ERROR(refill(ctx, i));
      }
      refillPending_ = false;
    }
    // The first child standing on the smallest ID.
    size_t first = n;
    uint64_t key = 0;
    std::string_view id;
    for (size_t i = 0; i < n; ++i) {
      const ChildBlock& c = cb[i];
      if (c.done)
        continue;
      const uint64_t k = c.block.Keys[c.pos];
      if (first == n || CompareIDs(k, c.block.IDs[c.pos], key, id) < 0) {
        first = i;
        key = k;
        id = c.block.IDs[c.pos];
      }
    }
    if (first == n)
      break;
    // Every child on that ID, in child order, as Next's matching set; each moves past it.
    double sum = 0;
    int countMatch = 0;
    for (size_t i = first; i < n; ++i) {
      ChildBlock& c = cb[i];
      if (c.done ||
          (i != first && CompareIDs(c.block.Keys[c.pos], c.block.IDs[c.pos], key, id) != 0))
        continue;
      sum += c.block.Scores[c.pos];
      ++countMatch;
      if (++c.pos == c.block.Size)
        refillPending_ = true;
    }
    if (countMatch >= min_) {
      out.IDs[count] = id;
      out.Keys[count] = key;
      out.Scores[count] = sum * coords_[countMatch];
      ++count;
    }
  }
  out.Size = count;
  return count;
}

Status DisjunctionSliceSearcher::refillNumbers(SearchContext& ctx, size_t i) {
  TROVEL_RETURN_IF_ERROR(refill(ctx, i));
  HitBlock& b = blocks_[i].block;
  if (b.Size > 0 && idWidth_ == 0) {
    idWidth_ = b.IDs[0].size();
    if (idWidth_ < 1 || idWidth_ > 7)
      numbers_ = false;
  }
  if (b.Width != 0) {
    numbers_ = numbers_ && b.Width == idWidth_;
  } else {
    for (size_t k = 0; k < b.Size; ++k) {
      if (b.IDs[k].size() != idWidth_)
        numbers_ = false;
    }
  }
  // A child at its end stands on the all ones key with a score the merge may read and drop.
  if (b.Size == 0)
    b.Scores[0] = 0;
  uint64_t* keys = keys_.get() + i * kKeysPerChild;
  std::copy(b.Keys, b.Keys + b.Size, keys);
  keys[b.Size] = ~uint64_t{0};
  return Status();
}

template <size_t N>
Result<size_t> DisjunctionSliceSearcher::mergeNumbers(SearchContext& ctx, HitBlock& out) {
  // N is the number of children, known here, so that the positions stay in registers: the
  // next smallest key waits only on the loads of the children's keys.
  ChildBlock* const cb = blocks_.get();
  const uint64_t* const keys = keys_.get();
  size_t pos[N];
  for (size_t i = 0; i < N; ++i) pos[i] = cb[i].pos;
  size_t count = 0;
  while (count < HitBlock::kCapacity) {
    uint64_t k[N];
    uint64_t key = ~uint64_t{0};
    for (size_t i = 0; i < N; ++i) {
      k[i] = keys[i * kKeysPerChild + pos[i]];
      key = std::min(key, k[i]);
    }
    if (key == ~uint64_t{0})
      break;
    // Every child on that key, in child order, as Next's matching set; each moves past it.
    // Adding +0.0 for a child elsewhere leaves the sum's bits as they were: the sum starts at
    // +0.0, so it is never -0.0.
    double sum = 0;
    int countMatch = 0;
    bool ranOut = false;
    for (size_t i = 0; i < N; ++i) {
      const bool match = k[i] == key;
      sum += match ? cb[i].block.Scores[pos[i]] : 0.0;
      countMatch += static_cast<int>(match);
      pos[i] += static_cast<size_t>(match);
      ranOut |= match & (pos[i] == cb[i].block.Size);
    }
    if (countMatch >= min_) {
      // The ID's bytes are the key's first idWidth_, and the rest of the key is zeros.
      char* id = ids_.get() + 8 * count;
      const uint64_t bytes =
          std::endian::native == std::endian::little ? __builtin_bswap64(key) : key;
      std::memcpy(id, &bytes, sizeof bytes);
      out.IDs[count] = std::string_view(id, idWidth_);
      out.Keys[count] = key;
      out.Scores[count] = sum * coords_[countMatch];
      ++count;
    }
    if (ranOut) [[unlikely]] {
      for (size_t i = 0; i < N; ++i) {
        cb[i].pos = pos[i];
        if (!cb[i].done && cb[i].pos == cb[i].block.Size)
          TROVEL_RETURN_IF_ERROR(refillNumbers(ctx, i));
        pos[i] = cb[i].pos;
      }
      if (!numbers_)
        break;
    }
  }
  for (size_t i = 0; i < N; ++i) cb[i].pos = pos[i];
  // Zeros after the last ID: a reader may load eight bytes from any ID's start.
  std::memset(ids_.get() + 8 * count, 0, 8);
  out.Size = count;
  if (count == 0 && !numbers_)
    return NextBlock(ctx, out);
  return count;
}

Result<size_t> DisjunctionSliceSearcher::nextBlockOfNumbers(SearchContext& ctx, HitBlock& out) {
  switch (searchers_.size()) {
    case 1:
      return mergeNumbers<1>(ctx, out);
    case 2:
      return mergeNumbers<2>(ctx, out);
    case 3:
      return mergeNumbers<3>(ctx, out);
    case 4:
      return mergeNumbers<4>(ctx, out);
    case 5:
      return mergeNumbers<5>(ctx, out);
    case 6:
      return mergeNumbers<6>(ctx, out);
    case 7:
      return mergeNumbers<7>(ctx, out);
    case 8:
      return mergeNumbers<8>(ctx, out);
    case 9:
      return mergeNumbers<9>(ctx, out);
    default:
      static_assert(kMaxNumberChildren == 10);
      return mergeNumbers<10>(ctx, out);
  }
}

DisjunctionSliceSearcher::~DisjunctionSliceSearcher() { (void)Close(); }

Status DisjunctionSliceSearcher::initSearchers(SearchContext& ctx) {
  // Only Next and Advance use the current hits; a search read in blocks never makes them.
  if (currs_.empty()) {
    currs_.assign(searchers_.size(), nullptr);
    matching_.reserve(searchers_.size());
    matchingIdxs_.reserve(searchers_.size());
  }
  for (size_t i = 0; i < searchers_.size(); ++i) {
    if (currs_[i] != nullptr) {
      ctx.DocumentMatchPool->Put(currs_[i]);
      currs_[i] = nullptr;
    }
    TROVEL_ASSIGN_OR_RETURN(currs_[i], searchers_[i]->Next(ctx));
  }
  updateMatches();
  initialized_ = true;
  return Status();
}

void DisjunctionSliceSearcher::updateMatches() {
  matching_.clear();
  matchingIdxs_.clear();
  for (size_t i = 0; i < currs_.size(); ++i) {
    DocumentMatch* curr = currs_[i];
    if (curr == nullptr)
      continue;
    if (!matching_.empty()) {
      int cmp = curr->IndexInternalID.compare(matching_[0]->IndexInternalID);
      if (cmp > 0)
        continue;
      if (cmp < 0) {
        matching_.clear();
        matchingIdxs_.clear();
      }
    }
    matching_.push_back(curr);
    matchingIdxs_.push_back(static_cast<int>(i));
  }
}

Result<DocumentMatch*> DisjunctionSliceSearcher::Next(SearchContext& ctx) {
  if (!initialized_)
    TROVEL_RETURN_IF_ERROR(initSearchers(ctx));
  while (!matching_.empty()) {
    int countMatch = static_cast<int>(matching_.size());
    DocumentMatch* rv = nullptr;
    if (countMatch >= min_)
      rv = scorer_.Score(ctx, matching_, countMatch, numSearchers_);
    for (int idx : matchingIdxs_) {
      if (currs_[idx] != rv)
        ctx.DocumentMatchPool->Put(currs_[idx]);
      currs_[idx] = nullptr;
      TROVEL_ASSIGN_OR_RETURN(currs_[idx], searchers_[idx]->Next(ctx));
    }
    updateMatches();
    if (countMatch >= min_)
      return rv;
  }
  return nullptr;
}

Result<DocumentMatch*> DisjunctionSliceSearcher::Advance(SearchContext& ctx, std::string_view id) {
  if (!initialized_)
    TROVEL_RETURN_IF_ERROR(initSearchers(ctx));
  for (size_t i = 0; i < searchers_.size(); ++i) {
    if (currs_[i] != nullptr && std::string_view(currs_[i]->IndexInternalID) >= id)
      continue;
    ctx.DocumentMatchPool->Put(currs_[i]);
    currs_[i] = nullptr;
    TROVEL_ASSIGN_OR_RETURN(currs_[i], searchers_[i]->Advance(ctx, id));
  }
  updateMatches();
  return Next(ctx);
}

Result<void> DisjunctionSliceSearcher::Close() { return detail::CloseAll(searchers_); }

uint64_t DisjunctionSliceSearcher::Count() const { return detail::SumCounts(searchers_); }

size_t DisjunctionSliceSearcher::DocumentMatchPoolSize() const {
  return detail::SumPoolSizes(searchers_);
}

void DisjunctionSliceSearcher::SetQueryNorm(double norm) {
  for (auto& s : searchers_) s->SetQueryNorm(norm);
}

double DisjunctionSliceSearcher::Weight() const { return detail::SumWeights(searchers_); }

size_t DisjunctionSliceSearcher::Size() const {
  // The current hits' lists as Next makes them, whether made yet or not.
  size_t n =
      sizeof(*this) + 2 * searchers_.size() * sizeof(void*) + searchers_.size() * sizeof(int);
  for (const auto& s : searchers_) n += s->Size();
  for (const DocumentMatch* d : currs_) {
    if (d != nullptr)
      n += sizeof(DocumentMatch) + d->IndexInternalID.capacity();
  }
  return n;
}

std::string DisjunctionSliceSearcher::Describe() const {
  return fmt::format("disjunction_slice(min={}){}", min_, detail::DescribeAll(searchers_));
}

}  // namespace trovel::search::searcher
