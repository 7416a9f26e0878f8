#include "trovel/search/searcher/lenient_searcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "trovel/base/cpu.h"
#include "trovel/search/searcher/disjunction_searcher.h"
#include "trovel/search/searcher/thread_free_list.h"

namespace trovel::search::searcher {

// Between searches every Sum and Count is zero: a window's slots are zeroed as they are handed
// out, and a searcher closed halfway zeroes the slots it did not hand out.
struct LenientSearcher::Window {
  // Per document, together: a posting of a short list touches one cache line, not four.
  struct Slot {
    double Sum = 0;      // the best scores of the words matched so far, summed
    double Best = 0;     // the best score of the word being counted
    uint32_t Count = 0;  // the words matched so far
    uint32_t Stamp = 0;  // the word pass that last set Best
  };
  Slot Slots[kWindow];
  uint32_t Pass = 0;
  // A bit per document with a hit, cleared as the hits are handed out; the window's are the
  // first HitWords words.
  uint64_t Hit[kWindow / 64];
  size_t HitWords = 0;
  // The documents the word being counted has a hit in. One more than can be listed: the list is
  // written one place past its end before it is known whether a document is new.
  uint32_t WordTouched[kWindow + 1];
  // Counting only the documents that match every word: those that still may, those the word
  // being counted matches of them, those whose sums were touched, and the leading word's best
  // score of each document, kept until its turn.
  uint64_t May[kWindow / 64];
  uint64_t Next[kWindow / 64];
  uint64_t Met[kWindow / 64];
  double Held[kWindow];
  // The sums of the documents that may pass, in document order (LenientSearcher::countFromBits).
  double Acc[kWindow];
  // The children's current blocks (in the merge too), as many as the largest search on the
  // thread had children.
  std::vector<ChildBlock> Blocks;

  Window() { std::fill(std::begin(Hit), std::end(Hit), 0u); }
};

namespace {

// Windows a thread has used and may use again: filling a fresh one, and a block per child, costs
// more than a short query. Each searcher takes one for its life; two are kept a thread (only
// searchers alive at once on a thread need more).
using FreeWindows = ThreadFreeList<LenientSearcher::Window, 2>;

}  // namespace

LenientSearcher::LenientSearcher(std::vector<std::unique_ptr<Searcher>> children,
                                 std::vector<int> wordOf, int words, SearcherOptions options)
    : children_(std::move(children)),
      wordOf_(std::move(wordOf)),
      words_(words),
      options_(std::move(options)),
      filters_(children_.size()),
      best_(static_cast<size_t>(words), 0.0) {
  for (size_t i = 0; i < filters_.size(); ++i) {
    filters_[i].s = this;
    filters_[i].child = i;
  }
  for (auto& c : children_) c->SetQueryNorm(1.0);
  heap_.reserve(children_.size());
  pending_.reserve(children_.size());
  touched_.reserve(static_cast<size_t>(words));
  wordStart_.assign(static_cast<size_t>(words) + 1, 0);
  for (int w : wordOf_) ++wordStart_[static_cast<size_t>(w) + 1];
  for (size_t k = 0; k < static_cast<size_t>(words); ++k) wordStart_[k + 1] += wordStart_[k];
  byWord_.resize(children_.size());
  std::vector<uint32_t> at(wordStart_.begin(), wordStart_.end() - 1);
  for (size_t i = 0; i < children_.size(); ++i)
    byWord_[at[static_cast<size_t>(wordOf_[i])]++] = static_cast<uint32_t>(i);
  uint64_t fewest = ~uint64_t{0};
  for (size_t k = 0; k < static_cast<size_t>(words); ++k) {
    uint64_t postings = 0;
    for (uint32_t j = wordStart_[k]; j < wordStart_[k + 1]; ++j)
      postings += children_[byWord_[j]]->Count();
    if (postings < fewest) {
      fewest = postings;
      leader_ = k;
    }
  }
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

// Margins far wider than the rounding of the sums and of the squashing: a document left out
// has an S below the floor's by them.
constexpr double kMargin = 1e-7;

void LenientSearcher::setPrunes(double floor) {
  pruneFloor_ = floor;
  // Only when every word must be matched: a document matching more words than the floor's
  // would pass it whatever its scores.
  const double covered = std::floor(floor);
  const double f = floor - covered;
  // A floor's S too small for the margins below to stay wider than the squashing's rounding is
  // left alone (scores that small are not met in practice).
  pruning_ = covered >= static_cast<double>(words_) && f > 1e-6 && f < 1;
  // A document needs covered + S / (S + 1) > floor.
  need_ = pruning_ ? f / (1 - f) * (1 - kMargin) : 0;
  boundChecks_ = 0;
  boundSkips_ = 0;
}

double LenientSearcher::childMaxIn(size_t j, uint64_t firstKey, uint64_t lastKey) const {
  const ChildBlock& c = blocks_[j];
  if (c.bits)
    return std::numeric_limits<double>::infinity();  // its reader stands where it was left
  double m = -std::numeric_limits<double>::infinity();
  if (c.pos < c.size) {
    size_t k;
    if (numbers_) {
      // A number's key is its four bytes on top.
      const uint32_t* docs = c.numbers.Hits.Docs;
      const auto first = static_cast<uint32_t>(firstKey >> 32);
      const auto last = static_cast<uint32_t>(lastKey >> 32);
      const double* scores = c.numbers.Hits.Values;
      k = static_cast<size_t>(std::lower_bound(docs + c.pos, docs + c.size, first) - docs);
      // Four at a time into four maxima, so that each waits on a quarter of the others.
      double m1 = m, m2 = m, m3 = m;
      for (; k + 4 <= c.size && docs[k + 3] <= last; k += 4) {
        m = std::max(m, scores[k]);
        m1 = std::max(m1, scores[k + 1]);
        m2 = std::max(m2, scores[k + 2]);
        m3 = std::max(m3, scores[k + 3]);
      }
      for (; k < c.size && docs[k] <= last; ++k) m = std::max(m, scores[k]);
      m = std::max(std::max(m, m1), std::max(m2, m3));
    } else {
      const uint64_t* keys = c.block.Keys;
      k = static_cast<size_t>(std::lower_bound(keys + c.pos, keys + c.size, firstKey) - keys);
      for (; k < c.size && keys[k] <= lastKey; ++k) m = std::max(m, c.block.Scores[k]);
    }
    if (k < c.size)
      return m;  // the block reaches past the run
  }
  return c.done ? m : std::max(m, children_[j]->MaxScoreIn(firstKey, lastKey));
}

bool LenientSearcher::passOver(size_t i, uint64_t firstKey, uint64_t lastKey,
                               double maxScore) const {
  if (!pruning_ || !(windowed_ || children_.size() == 1))
    return false;
  // The run's best document: this child's best score, every other word at its best there. A
  // word without a hit in the run leaves every document of it short of a word.
  double sum = maxScore;
  const size_t own = static_cast<size_t>(wordOf_[i]);
  for (size_t k = 0; k + 1 < wordStart_.size(); ++k) {
    if (k == own)
      continue;
    double best = -std::numeric_limits<double>::infinity();
    for (uint32_t at = wordStart_[k]; at < wordStart_[k + 1]; ++at)
      best = std::max(best, childMaxIn(byWord_[at], firstKey, lastKey));
    if (best == -std::numeric_limits<double>::infinity())
      return true;
    sum += best;
    if (!(sum * (1 + kMargin) < need_))
      return false;
  }
  return sum * (1 + kMargin) < need_;
}

Status LenientSearcher::refill(SearchContext& ctx, size_t i) {
  ChildBlock& c = blocks_[i];
  HitFilter* const prune = pruning_ ? &filters_[i] : nullptr;
  // Either kind of block, asked and read alike.
  const auto read = [&](auto& block, auto next) -> Result<size_t> {
    block.Prune = prune;
    block.Pruned = false;
    block.Last = false;
    TROVEL_ASSIGN_OR_RETURN(size_t got, next(block));
    pruned_ |= block.Pruned;
    c.last = block.Last;
    return got;
  };
  size_t n = 0;
  if (numbers_) {
    TROVEL_ASSIGN_OR_RETURN(
        n, read(c.numbers, [&](NumberBlock& b) { return children_[i]->NextNumbers(ctx, b); }));
  } else {
    c.block.Width = 0;
    TROVEL_ASSIGN_OR_RETURN(
        n, read(c.block, [&](HitBlock& b) { return children_[i]->NextBlock(ctx, b); }));
  }
  c.size = n;
  c.pos = 0;
  c.checked = 0;
  c.done = n == 0;
  if (n > 0 && !windowed_)
    push(i);
  return Status();
}

Status LenientSearcher::init(SearchContext& ctx) {
  initialized_ = true;
  window_ = FreeWindows::Take();
  if (window_->Blocks.size() < children_.size())
    window_->Blocks.resize(children_.size());
  blocks_ = window_->Blocks.data();
  // Children that give document numbers are counted in windows from them.
  numbers_ = !children_.empty() && std::all_of(children_.begin(), children_.end(),
                                               [](const auto& c) { return c->GivesNumbers(); });
  // Read the first blocks before choosing, so that the merge does not see them pushed.
  windowed_ = true;
  for (size_t i = 0; i < children_.size(); ++i) {
    blocks_[i].bits = false;
    TROVEL_RETURN_IF_ERROR(refill(ctx, i));
    if (!numbers_ && !blocks_[i].done && idWidth_ == 0)
      idWidth_ = blocks_[i].block.IDs[0].size();
  }
  if (numbers_) {
    idWidth_ = 4;
    return Status();
  }
  // IDs of one width up to 7 bytes (the read segment's document numbers are 4) are numbers in
  // ID order: count them in windows. Anything else is merged.
  if (idWidth_ < 1 || idWidth_ > 7)
    startMerge();
  return Status();
}

void LenientSearcher::startMerge() {
  windowed_ = false;
  heap_.clear();
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!blocks_[i].done)
      push(i);
  }
}

void LenientSearcher::clearWindow() {
  Window& w = *window_;
  for (;;) {
    for (; emitBits_ != 0; emitBits_ &= emitBits_ - 1) {
      const size_t slot = 64 * (emitWord_ - 1) + static_cast<size_t>(std::countr_zero(emitBits_));
      w.Slots[slot].Sum = 0;
      w.Slots[slot].Count = 0;
    }
    if (emitWord_ == w.HitWords)
      break;
    emitBits_ = w.Hit[emitWord_];
    w.Hit[emitWord_++] = 0;
  }
  w.HitWords = 0;
  emitWord_ = 0;
}

void LenientSearcher::releaseWindow() {
  if (window_ == nullptr)
    return;
  clearWindow();
  blocks_ = nullptr;
  FreeWindows::GiveBack(std::move(window_));
}

struct LenientSearcher::KeyView {
  int shift;  // the bits of an order key below the document number
  uint64_t doc(const ChildBlock& c, size_t i) const { return c.block.Keys[i] >> shift; }
  static double score(const ChildBlock& c, size_t i) { return c.block.Scores[i]; }
};

struct LenientSearcher::NumberView {
  static uint64_t doc(const ChildBlock& c, size_t i) { return c.numbers.Hits.Docs[i]; }
  static double score(const ChildBlock& c, size_t i) { return c.numbers.Hits.Values[i]; }
};

namespace {

// visit(slot) for each bit set in the first `words` words of `bits`, in order.
template <class Visit>
inline void eachSlot(const uint64_t* bits, size_t words, const Visit& visit) {
  for (size_t w = 0; w < words; ++w) {
    for (uint64_t b = bits[w]; b != 0; b &= b - 1)
      visit(64 * w + static_cast<size_t>(std::countr_zero(b)));
  }
}

}  // namespace

Result<bool> LenientSearcher::fillWindow(SearchContext& ctx) {
  if (numbers_)
    return fillWindowWith(ctx, NumberView{});
  return fillWindowWith(ctx, KeyView{static_cast<int>(64 - 8 * idWidth_)});  // 8 to 56
}

template <class View>
Result<bool> LenientSearcher::fillWindowWith(SearchContext& ctx, const View& v) {
  // The window starts at the smallest current hit and ends before the first hit that some
  // child does not hold in its block yet, so the hits counted are all in memory (a child's
  // last block holds all its hits still to come).
  if constexpr (std::is_same_v<View, NumberView>) {
    if (!triedBits_ && pruning_ && words_ >= 2)
      enterBits();
  }
  uint64_t lo = ~uint64_t{0}, end = ~uint64_t{0};
  bool any = false;
  for (size_t i = 0; i < children_.size(); ++i) {
    ChildBlock& c = blocks_[i];
    if (c.done || c.bits)
      continue;
    if constexpr (std::is_same_v<View, KeyView>) {
      // A block whose searcher says its IDs' width needs no look at each.
      bool otherWidth = c.block.Width != 0 && c.block.Width != idWidth_;
      if (c.block.Width == 0) {
        for (size_t i = c.checked; i < c.size; ++i) otherWidth |= c.block.IDs[i].size() != idWidth_;
      }
      c.checked = c.size;
      if (otherWidth) {
        // An ID of another width: the merge takes the rest.
        startMerge();
        return true;
      }
    }
    any = true;
    lo = std::min(lo, v.doc(c, c.pos));
    if (!c.last)
      end = std::min(end, v.doc(c, c.size - 1) + 1);
  }
  const uint64_t from = windowHi_;
  if (bits_) {
    // A word with no hit left leaves no document still to come matching every word.
    bool anyLeft = any;
    if (!everyWordLeft(from, anyLeft)) {
      pruned_ |= anyLeft;
      return false;
    }
    // The children read from bits hold every document from the last window's end on; the
    // window starts at a word of bits.
    any = true;
    lo = from & ~uint64_t{63};
  }
  if (!any)
    return false;
  // Windows read from bits start small and grow (enterBits): each is counted under the floor
  // the hits of the ones before raised.
  const uint64_t hi = std::min(end, lo + (bits_ ? bitsSpan_ : kWindow));
  if (bits_) {
    raise_ = bitsSpan_ < kWindow;
    bitsSpan_ = std::min(kWindow, 2 * bitsSpan_);
  }
  windowLo_ = lo;
  if (bits_)
    countFromBits(lo, from, hi);
  else if (pruning_ && words_ >= 2)
    countEveryWord(v, lo, hi);
  else
    countAll(v, lo, hi);
  windowHi_ = hi;
  // Handed out in number order from the bits.
  window_->HitWords = (hi - lo + 63) / 64;
  emitWord_ = 0;
  emitBits_ = 0;
  for (size_t i = 0; i < children_.size(); ++i) {
    ChildBlock& c = blocks_[i];
    if (!c.done && !c.bits && c.pos == c.size) {
      Status st = refill(ctx, i);
      if (!st.ok()) {
        // The search has failed: nothing more comes out.
        clearWindow();
        windowed_ = false;
        heap_.clear();
        return st;
      }
    }
  }
  return true;
}

template <class View, class Visit>
void LenientSearcher::eachInWindow(ChildBlock& c, const View& v, uint64_t lo, uint64_t hi,
                                   const Visit& visit) {
  size_t i = c.pos;
  for (; i < c.size; ++i) {
    const uint64_t n = v.doc(c, i);
    if (n >= hi)
      break;
    visit(static_cast<uint32_t>(n - lo), i);
  }
  c.pos = i;
}

template <class View>
void LenientSearcher::countAll(const View& v, uint64_t lo, uint64_t hi) {
  Window& win = *window_;
  Window::Slot* const slots = win.Slots;
  uint64_t* const hit = win.Hit;
  // Word by word in word order, so that each document's sum takes the same additions in the
  // same order as a merge summing its words in order would: a word's best score over its
  // children first, then that into the document's sum.
  for (size_t k = 0; k + 1 < wordStart_.size(); ++k) {
    const uint32_t from = wordStart_[k], to = wordStart_[k + 1];
    if (from == to)
      continue;
    if (to - from == 1) {
      ChildBlock& c = blocks_[byWord_[from]];
      if (c.done)
        continue;
      eachInWindow(c, v, lo, hi, [&](uint32_t slot, size_t i) {
        hit[slot >> 6] |= uint64_t{1} << (slot & 63);
        ++slots[slot].Count;
        slots[slot].Sum += v.score(c, i);
      });
      continue;
    }
    bool leftOut = false;
    const size_t numWord = bestOfWord(v, k, lo, hi, nullptr, leftOut);
    const uint32_t* const wordTouched = win.WordTouched;
    for (size_t t = 0; t < numWord; ++t) {
      const uint32_t slot = wordTouched[t];
      hit[slot >> 6] |= uint64_t{1} << (slot & 63);
      ++slots[slot].Count;
      slots[slot].Sum += slots[slot].Best;
    }
  }
}

// Word k's hits of documents lo to hi: each document's best child score in its slot's Best,
// stamped with a new pass, and the documents listed once each in WordTouched; returns how many
// are listed. With `only`, the hits of documents whose bit in it is clear are read past, setting
// leftOut.
template <class View>
size_t LenientSearcher::bestOfWord(const View& v, size_t k, uint64_t lo, uint64_t hi,
                                   const uint64_t* only, bool& leftOut) {
  Window& win = *window_;
  if (++win.Pass == 0) {
    // Once in four billion words: stamps of old passes could pass for the new one.
    for (Window::Slot& slot : win.Slots) slot.Stamp = 0;
    win.Pass = 1;
  }
  const uint32_t pass = win.Pass;
  Window::Slot* const slots = win.Slots;
  uint32_t* const wordTouched = win.WordTouched;
  size_t numWord = 0;
  bool readPast = false;
  for (uint32_t j = wordStart_[k]; j < wordStart_[k + 1]; ++j) {
    ChildBlock& c = blocks_[byWord_[j]];
    if (c.done || c.bits)
      continue;
    eachInWindow(c, v, lo, hi, [&](uint32_t slot, size_t i) {
      // Most documents may not, where the word is dense and the leading word sparse: a branch
      // predicted well (a spare slot written instead would chain every such hit through
      // memory).
      if (only != nullptr && ((only[slot >> 6] >> (slot & 63)) & 1) == 0) {
        readPast = true;
        return;
      }
      const double s = v.score(c, i);
      Window::Slot& d = slots[slot];
      const bool fresh = d.Stamp != pass;
      d.Stamp = pass;
      d.Best = fresh ? s : std::max(d.Best, s);
      wordTouched[numWord] = slot;
      numWord += fresh;
    });
  }
  leftOut |= readPast;
  return numWord;
}

template <class View>
void LenientSearcher::countEveryWord(const View& v, uint64_t lo, uint64_t hi) {
  // Under a floor that only documents matching every word pass, the word of fewest postings
  // names the documents that may, each word in turn keeps those of them it matches, and the
  // hits of all other documents are read past. The sums take their additions in word order, as
  // countAll's do, the leading word's best score kept aside until its turn.
  Window& win = *window_;
  Window::Slot* const slots = win.Slots;
  const size_t bitWords = (hi - lo + 63) / 64;
  uint64_t* const may = win.May;
  uint64_t* const next = win.Next;
  uint64_t* const met = win.Met;
  const uint32_t* const wordTouched = win.WordTouched;
  bool leftOut = false;
  std::fill(may, may + bitWords, uint64_t{0});
  if (wordStart_[leader_ + 1] - wordStart_[leader_] == 1) {
    // One child: its scores are the word's, kept as they are read.
    ChildBlock& c = blocks_[byWord_[wordStart_[leader_]]];
    if (!c.done) {
      eachInWindow(c, v, lo, hi, [&](uint32_t slot, size_t i) {
        may[slot >> 6] |= uint64_t{1} << (slot & 63);
        win.Held[slot] = v.score(c, i);
      });
    }
  } else {
    const size_t led = bestOfWord(v, leader_, lo, hi, nullptr, leftOut);
    for (size_t t = 0; t < led; ++t) {
      const uint32_t slot = wordTouched[t];
      may[slot >> 6] |= uint64_t{1} << (slot & 63);
      win.Held[slot] = slots[slot].Best;
    }
  }
  std::copy(may, may + bitWords, met);
  for (size_t k = 0; k + 1 < wordStart_.size(); ++k) {
    if (k == leader_) {
      for (size_t w = 0; w < bitWords; ++w) {
        for (uint64_t bits = may[w]; bits != 0; bits &= bits - 1) {
          const size_t slot = 64 * w + static_cast<size_t>(std::countr_zero(bits));
          ++slots[slot].Count;
          slots[slot].Sum += win.Held[slot];
        }
      }
      continue;
    }
    std::fill(next, next + bitWords, uint64_t{0});
    if (wordStart_[k + 1] - wordStart_[k] == 1) {
      // One child: its score is the word's.
      ChildBlock& c = blocks_[byWord_[wordStart_[k]]];
      if (!c.done) {
        bool readPast = false;
        eachInWindow(c, v, lo, hi, [&](uint32_t slot, size_t i) {
          const uint64_t bit = uint64_t{1} << (slot & 63);
          if ((may[slot >> 6] & bit) == 0) {
            readPast = true;
            return;
          }
          next[slot >> 6] |= bit;
          ++slots[slot].Count;
          slots[slot].Sum += v.score(c, i);
        });
        leftOut |= readPast;
      }
      std::copy(next, next + bitWords, may);
      continue;
    }
    const size_t numWord = bestOfWord(v, k, lo, hi, may, leftOut);
    for (size_t t = 0; t < numWord; ++t) {
      const uint32_t slot = wordTouched[t];
      next[slot >> 6] |= uint64_t{1} << (slot & 63);
      ++slots[slot].Count;
      slots[slot].Sum += slots[slot].Best;
    }
    std::copy(next, next + bitWords, may);
  }
  // The documents matching every word are handed out; the others touched are zeroed again.
  uint64_t* const hit = win.Hit;
  for (size_t w = 0; w < bitWords; ++w) {
    hit[w] = may[w];
    const uint64_t dropped = met[w] & ~may[w];
    leftOut |= dropped != 0;
    for (uint64_t bits = dropped; bits != 0; bits &= bits - 1) {
      const size_t slot = 64 * w + static_cast<size_t>(std::countr_zero(bits));
      slots[slot].Sum = 0;
      slots[slot].Count = 0;
    }
  }
  pruned_ |= leftOut;
}

void LenientSearcher::enterBits() {
  triedBits_ = true;
  dense_.assign(children_.size(), DenseHits{});
  bitsStart_.assign(wordStart_.size(), 0);
  bitsOf_.clear();
  for (size_t k = 0; k + 1 < wordStart_.size(); ++k) {
    for (uint32_t j = wordStart_[k]; j < wordStart_[k + 1]; ++j) {
      const size_t i = byWord_[j];
      ChildBlock& c = blocks_[i];
      if (c.done)
        continue;
      DenseHits d = children_[i]->Dense();
      if (d.Docs.Bits == nullptr)
        continue;
      // Its block holds nothing before the last window's end, and its bits hold all of its hits
      // from there on.
      dense_[i] = d;
      c.bits = true;
      bits_ = true;
      bitsOf_.push_back(static_cast<uint32_t>(i));
    }
    bitsStart_[k + 1] = static_cast<uint32_t>(bitsOf_.size());
  }
  if (!bits_)
    return;
  // The first window is to hold about kFirstDocs documents matching every word, if each word's
  // documents were spread evenly; its hits raise the floor the next, twice as long, is counted
  // under. Where few documents match every word, one window holds as many as ever.
  constexpr double kFirstDocs = 128;
  double docs = 0, share = 1;
  for (const DenseHits& d : dense_) docs = std::max(docs, 64.0 * d.Docs.Words);
  for (size_t k = 0; k + 1 < wordStart_.size(); ++k) {
    double count = 0;
    for (uint32_t j = wordStart_[k]; j < wordStart_[k + 1]; ++j)
      count += static_cast<double>(children_[byWord_[j]]->Count());
    share *= std::min(1.0, count / docs);
  }
  const double span = kFirstDocs / std::max(share, 1e-9);
  // Bounding words of bits pays where a word holds a few documents matching every word.
  bound_ = 64 * share >= 2;
  if (bound_)
    blockBest_.assign(wordStart_.size() * (kWindow / 64), 0);
  bitsSpan_ = span >= static_cast<double>(kWindow)
                  ? kWindow
                  : std::max<uint64_t>(64, static_cast<uint64_t>(span) & ~uint64_t{63});
}

bool LenientSearcher::everyWordLeft(uint64_t from, bool& anyLeft) const {
  bool every = true;
  for (size_t k = 0; k + 1 < wordStart_.size(); ++k) {
    bool left = false;
    for (uint32_t j = wordStart_[k]; j < wordStart_[k + 1] && !left; ++j) {
      const size_t i = byWord_[j];
      const ChildBlock& c = blocks_[i];
      left = c.bits ? dense_[i].Docs.Last >= from : !c.done;
    }
    anyLeft |= left;
    every &= left;
  }
  return every;
}

TROVEL_POPCOUNT_CLONES uint64_t LenientSearcher::passOverWords(uint64_t* may, size_t base,
                                                               size_t bitWords) {
  // A word of documents whose S could not reach need_, each word of the query at its best in
  // them (the bits' maxima there, the blocks' best), is cleared. The bound takes the sums'
  // additions in their order, so it is not below any of them. A lone document is scored at
  // about the bound's cost: it is left to be.
  constexpr size_t kBitWords = kWindow / 64;
  const double* const blockBest = blockBest_.data();
  uint64_t below = 0;
  for (size_t w = 0; w < bitWords; ++w) {
    if ((may[w] & (may[w] - 1)) == 0)
      continue;
    ++boundChecks_;
    double most = 0;
    for (size_t k = 0; k + 1 < wordStart_.size() && !(most >= need_); ++k) {
      double best = blockBest[k * kBitWords + w];
      for (uint32_t o = bitsStart_[k]; o < bitsStart_[k + 1]; ++o)
        best = std::max(best, dense_[bitsOf_[o]].ScoreAtMost(static_cast<uint32_t>(base + w)));
      most += best;
    }
    if (most < need_) {
      below += static_cast<uint64_t>(std::popcount(may[w]));
      may[w] = 0;
      ++boundSkips_;
    }
  }
  return below;
}

TROVEL_POPCOUNT_CLONES void LenientSearcher::countFromBits(uint64_t lo, uint64_t from,
                                                           uint64_t hi) {
  // Which documents each word matches, from its children's bits and the hits in the blocks of
  // the others; then, word by word in word order as countAll adds them, the best score of each
  // document matching every word, the blocks' read as bestOfWord reads them and the bits' looked
  // up. The documents matching some word but not all are left out.
  Window& win = *window_;
  Window::Slot* const slots = win.Slots;
  const size_t bitWords = (hi - lo + 63) / 64;
  const size_t base = lo / 64;
  uint64_t* const may = win.May;
  uint64_t* const next = win.Next;
  uint64_t* const any = win.Met;
  const NumberView v;
  std::fill(may, may + bitWords, ~uint64_t{0});
  std::fill(any, any + bitWords, uint64_t{0});
  // Per word of the query and word of bits, the best score its children read from blocks give
  // there, kept while bounding pays: where words bounded are seldom passed over, the bound costs
  // more than it saves. Once kBoundTrial words have been bounded, it goes on only while an eighth
  // of them are passed over (counted afresh under each new floor, setPrunes).
  const bool bound = bound_ && (boundChecks_ < kBoundTrial || boundSkips_ * 8 >= boundChecks_);
  double* const blockBest = blockBest_.data();
  constexpr size_t kBitWords = kWindow / 64;
  const uint64_t firstMask = ~uint64_t{0} << (from - lo);
  const uint64_t lastMask =
      (hi - lo) % 64 == 0 ? ~uint64_t{0} : (uint64_t{1} << ((hi - lo) % 64)) - 1;
  for (size_t k = 0; k + 1 < wordStart_.size(); ++k) {
    std::fill(next, next + bitWords, uint64_t{0});
    // The scratch is there only when the bound is to run (enterBits).
    double* const best = bound ? blockBest + k * kBitWords : nullptr;
    if (bound)
      std::fill(best, best + bitWords, -std::numeric_limits<double>::infinity());
    for (uint32_t j = wordStart_[k]; j < wordStart_[k + 1]; ++j) {
      ChildBlock& c = blocks_[byWord_[j]];
      if (c.bits || c.done)
        continue;
      if (!bound) {
        for (size_t h = c.pos; h < c.size; ++h) {
          const uint64_t doc = v.doc(c, h);
          if (doc >= hi)
            break;
          next[(doc - lo) >> 6] |= uint64_t{1} << ((doc - lo) & 63);
        }
        continue;
      }
      // The best of a run of hits in one word of bits kept in a register until the run ends.
      size_t word = bitWords;
      double most = 0;
      for (size_t h = c.pos; h < c.size; ++h) {
        const uint64_t doc = v.doc(c, h);
        if (doc >= hi)
          break;
        const size_t w = (doc - lo) >> 6;
        next[w] |= uint64_t{1} << ((doc - lo) & 63);
        if (w != word) {
          if (word < bitWords)
            best[word] = std::max(best[word], most);
          word = w;
          most = v.score(c, h);
        } else {
          most = std::max(most, v.score(c, h));
        }
      }
      if (word < bitWords)
        best[word] = std::max(best[word], most);
    }
    for (uint32_t at = bitsStart_[k]; at < bitsStart_[k + 1]; ++at) {
      const index::DenseDocs& d = dense_[bitsOf_[at]].Docs;
      const uint64_t* const b = d.Bits + base;
      const size_t n = base < d.Words ? std::min<size_t>(bitWords, d.Words - base) : 0;
      for (size_t w = 0; w < n; ++w) next[w] |= b[w];
    }
    for (size_t w = 0; w < bitWords; ++w) {
      any[w] |= next[w];
      may[w] &= next[w];
    }
  }
  may[0] &= firstMask;
  any[0] &= firstMask;
  may[bitWords - 1] &= lastMask;
  any[bitWords - 1] &= lastMask;
  bool leftOut = false;
  for (size_t w = 0; w < bitWords; ++w) leftOut |= (any[w] & ~may[w]) != 0;
  uint64_t below = bound ? passOverWords(may, base, bitWords) : 0;
  // The sums of the documents that may, one after another in Acc (their slots are a cache line
  // apart at these densities), from 0 by the same additions in word order as a slot's. A word's
  // children read from blocks leave their best in the slots of the documents they touch
  // (bestOfWord), marked in `next`.
  double* const acc = win.Acc;
  for (size_t k = 0; k + 1 < wordStart_.size(); ++k) {
    const bool first = k == 0;
    const uint32_t* const own = bitsOf_.data() + bitsStart_[k];
    const size_t owned = bitsStart_[k + 1] - bitsStart_[k];
    bool blocks = false;
    for (uint32_t j = wordStart_[k]; j < wordStart_[k + 1]; ++j) {
      const ChildBlock& c = blocks_[byWord_[j]];
      blocks |= !c.bits && !c.done;
    }
    std::fill(next, next + bitWords, uint64_t{0});
    if (blocks) {
      // The hits it reads past are of documents counted below or left out above.
      bool readPast = false;
      const size_t touched = bestOfWord(v, k, lo, hi, may, readPast);
      for (size_t t = 0; t < touched; ++t) {
        const uint32_t slot = win.WordTouched[t];
        next[slot >> 6] |= uint64_t{1} << (slot & 63);
      }
    }
    size_t c = 0;
    if (!blocks && owned == 1) {
      // The commonest word: one child, read from its bits. Its scorer's values in registers.
      const DenseHits h = dense_[own[0]];
      eachSlot(may, bitWords, [&](size_t slot) {
        const double s = h.Score(static_cast<uint32_t>(lo + slot));
        acc[c] = (first ? 0.0 : acc[c]) + s;
        ++c;
      });
      continue;
    }
    if (owned == 1) {
      // One child read from its bits beside those read from blocks (a last word and its
      // completions): the blocks' best, or the bits', or the greater.
      const DenseHits h = dense_[own[0]];
      eachSlot(may, bitWords, [&](size_t slot) {
        const auto doc = static_cast<uint32_t>(lo + slot);
        const bool touched = ((next[slot >> 6] >> (slot & 63)) & 1) != 0;
        double best = touched ? slots[slot].Best : 0;
        if (h.Docs.Has(doc)) {
          const double s = h.Score(doc);
          best = touched ? std::max(best, s) : s;
        }
        acc[c] = (first ? 0.0 : acc[c]) + best;
        ++c;
      });
      continue;
    }
    eachSlot(may, bitWords, [&](size_t slot) {
      const auto doc = static_cast<uint32_t>(lo + slot);
      bool have = ((next[slot >> 6] >> (slot & 63)) & 1) != 0;
      double best = have ? slots[slot].Best : 0;
      for (size_t o = 0; o < owned; ++o) {
        const DenseHits& h = dense_[own[o]];
        if (!h.Docs.Has(doc))
          continue;
        const double s = h.Score(doc);
        best = have ? std::max(best, s) : s;
        have = true;
      }
      acc[c] = (first ? 0.0 : acc[c]) + best;
      ++c;
    });
  }
  // Handed out: the documents whose S reaches need_; the others are below the floor, counted
  // (countedBelow_) and not handed out.
  uint64_t* const hit = win.Hit;
  size_t c = 0;
  for (size_t w = 0; w < bitWords; ++w) {
    uint64_t keep = 0;
    for (uint64_t b = may[w]; b != 0; b &= b - 1, ++c) {
      const auto at = static_cast<unsigned>(std::countr_zero(b));
      if (acc[c] < need_) {
        ++below;
        continue;
      }
      keep |= uint64_t{1} << at;
      Window::Slot& d = slots[64 * w + at];
      d.Sum = acc[c];
      d.Count = static_cast<uint32_t>(words_);
    }
    hit[w] = keep;
  }
  countedBelow_ += below;
  pruned_ |= leftOut;
}

Result<size_t> LenientSearcher::nextBlockWindowed(SearchContext& ctx, HitBlock& out) {
  const size_t width = idWidth_;
  const int shift = static_cast<int>(64 - 8 * width);
  size_t count = 0;
  // Hits below the reader's floor are counted, not handed over; they end the block, so a hit
  // to hand over after them waits for the next one.
  const double floor = out.Floor;
  uint64_t skipped = 0;
  if (ids_.size() < HitBlock::kCapacity * width + 8)
    ids_.resize(HitBlock::kCapacity * width + 8);
  // Where handing out stands, in registers while the loop runs.
  uint64_t bits = emitBits_;
  size_t word = emitWord_;
  char* id = ids_.data();
  while (count < HitBlock::kCapacity) {
    Window& w = *window_;
    if (bits == 0) {
      if (word < w.HitWords) {
        bits = w.Hit[word];
        w.Hit[word++] = 0;
        continue;
      }
      w.HitWords = 0;
      emitWord_ = 0;
      emitBits_ = 0;
      // A window's worth counted, or hits of a window read from bits to raise the floor with:
      // back to the reader, which checks for cancellation.
      if (skipped + countedBelow_ >= kWindow || (raise_ && count > 0)) {
        word = 0;
        break;
      }
      TROVEL_ASSIGN_OR_RETURN(bool more, fillWindow(ctx));
      bits = emitBits_;
      word = emitWord_;
      if (!more || !windowed_)
        break;
      continue;
    }
    const size_t slot = 64 * (word - 1) + static_cast<size_t>(std::countr_zero(bits));
    const double s = w.Slots[slot].Sum;
    const uint32_t covered = w.Slots[slot].Count;
    // Under a floor that every word must be matched to pass, an S below need_ is below it.
    const double score =
        pruning_ && s < need_ ? -1.0 : static_cast<double>(covered) + s / (s + 1.0);
    if (score < floor) {
      ++skipped;
    } else if (skipped > 0) {
      break;  // the hit stays for the next block
    }
    bits &= bits - 1;
    w.Slots[slot].Sum = 0;
    w.Slots[slot].Count = 0;
    if (skipped > 0)
      continue;
    const uint64_t key = (windowLo_ + slot) << shift;
    // The ID is the key's first `width` bytes; the zero bytes after them are overwritten by the
    // next ID or stay as the padding after the last.
    const uint64_t bytes =
        std::endian::native == std::endian::little ? __builtin_bswap64(key) : key;
    std::memcpy(id, &bytes, sizeof bytes);
    id += width;
    out.Keys[count] = key;
    out.Scores[count] = score;
    ++count;
  }
  emitBits_ = bits;
  emitWord_ = word;
  // Zero bytes after the last ID, so that a reader may load eight bytes from any ID's start.
  std::memset(ids_.data() + count * width, 0, 8);
  for (size_t i = 0; i < count; ++i) out.IDs[i] = std::string_view(ids_.data() + i * width, width);
  // The hits a window counted below the floor take the hit numbers after the block's own.
  skipped += countedBelow_;
  countedBelow_ = 0;
  out.Size = count;
  out.Skipped = skipped;
  return count + skipped;
}

Result<size_t> LenientSearcher::NextBlock(SearchContext& ctx, HitBlock& out) {
  if (children_.size() == 1) {
    if (out.Floor > pruneFloor_)
      setPrunes(out.Floor);
    // One child: its hits, rescored as the merge below would (so the floor is not the child's,
    // and its prune is this searcher's).
    const double floor = out.Floor;
    HitFilter* const prune = out.Prune;
    out.Floor = -std::numeric_limits<double>::infinity();
    out.Prune = pruning_ ? &filters_[0] : nullptr;
    Result<size_t> read = children_[0]->NextBlock(ctx, out);
    out.Floor = floor;
    out.Prune = prune;
    TROVEL_ASSIGN_OR_RETURN(size_t got, std::move(read));
    for (size_t i = 0; i < got; ++i) out.Scores[i] = 1.0 + out.Scores[i] / (out.Scores[i] + 1.0);
    return got;
  }
  // Every child's first block is read before a floor lets any leave postings out.
  if (!initialized_)
    TROVEL_RETURN_IF_ERROR(init(ctx));
  if (out.Floor > pruneFloor_)
    setPrunes(out.Floor);
  out.Pruned |= pruned_;
  if (windowed_) {
    TROVEL_ASSIGN_OR_RETURN(size_t n, nextBlockWindowed(ctx, out));
    // Hits handed out of the window stay apart from those the merge gives after a switch.
    if (n > 0 || windowed_)
      return n;
  }
  return nextBlockMerged(ctx, out);
}

Result<size_t> LenientSearcher::nextBlockMerged(SearchContext& ctx, HitBlock& out) {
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
  releaseWindow();
  return detail::CloseAll(children_);
}

uint64_t LenientSearcher::Count() const { return detail::SumCounts(children_); }

size_t LenientSearcher::Size() const {
  size_t n = sizeof(*this) + heap_.capacity() * sizeof(HeapEntry) +
             pending_.capacity() * sizeof(size_t) + best_.capacity() * sizeof(double) +
             wordOf_.capacity() * sizeof(int) +
             (byWord_.capacity() + wordStart_.capacity()) * sizeof(uint32_t) + ids_.capacity() +
             dense_.capacity() * sizeof(DenseHits);
  if (window_ != nullptr)
    n += sizeof(Window) + window_->Blocks.capacity() * sizeof(ChildBlock);
  for (const auto& c : children_) n += c->Size();
  return n;
}

std::string LenientSearcher::Describe() const {
  return fmt::format("lenient(words={}){}", words_, detail::DescribeAll(children_));
}

Result<std::unique_ptr<Searcher>> NewLenientSearcher(
    std::vector<std::unique_ptr<Searcher>> children, std::vector<int> wordOf, int words,
    SearcherOptions options) {
  return std::unique_ptr<Searcher>(std::make_unique<LenientSearcher>(
      std::move(children), std::move(wordOf), words, std::move(options)));
}

}  // namespace trovel::search::searcher
