#include "trovel/search/searcher/term_searcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "trovel/search/searcher/thread_free_list.h"

namespace trovel::search::searcher {

namespace {

// The order key of an ID of up to 8 bytes.
uint64_t keyOf(std::string_view id) {
  char bytes[8] = {};
  std::memcpy(bytes, id.data(), std::min<size_t>(id.size(), sizeof bytes));
  return IDOrderKey(std::string_view(bytes, sizeof bytes));
}

// Posting batches a thread has used and may use again. A batch (5 KiB) is too big for the
// allocator's per-thread cache, and its IDs' storage is grown and zeroed by the first read into
// it: for a short posting list that costs about as much as reading it. Each searcher read in
// blocks takes one for its life; 16 are kept a thread, enough for the term searchers of a long
// query at once.
using FreeBatches = ThreadFreeList<index::TermFieldDocBatch, 16>;

// The reader's runs offered to a block's filter as runs of hits: keys from the IDs, scores from
// the impacts.
struct Offer final : index::PostingFilter {
  HitFilter& hits;
  const scorer::TermQueryScorer& scorer;
  Offer(HitFilter& h, const scorer::TermQueryScorer& s) : hits(h), scorer(s) {}
  bool PassOver(std::string_view first, std::string_view last, double maxImpact) override {
    return hits.PassOver(keyOf(first), keyOf(last), scorer.ScoreAtMost(maxImpact));
  }
};

}  // namespace

TermSearcher::TermSearcher(std::unique_ptr<index::TermFieldReader> reader,
                           scorer::TermQueryScorer scorer, std::string term, std::string field,
                           double boost, const SearcherOptions& options)
    : reader_(std::move(reader)),
      scorer_(std::move(scorer)),
      term_(std::move(term)),
      field_(std::move(field)),
      boost_(boost),
      canBlock_(!options.Explain && !options.IncludeTermVectors) {}

TermSearcher::~TermSearcher() {
  (void)Close();
  FreeBatches::GiveBack(std::move(batch_));
}

Result<DocumentMatch*> TermSearcher::Next(SearchContext& ctx) {
  tfd_.Reset();
  Result<index::TermFieldDoc*> p = reader_->Next(&tfd_);
  if (!p)
    return p.status();
  if (*p == nullptr)
    return nullptr;
  return scorer_.Score(ctx, **p);
}

Result<DocumentMatch*> TermSearcher::Advance(SearchContext& ctx, std::string_view id) {
  tfd_.Reset();
  Result<index::TermFieldDoc*> p = reader_->Advance(id, &tfd_);
  if (!p)
    return p.status();
  if (*p == nullptr)
    return nullptr;
  return scorer_.Score(ctx, **p);
}

Result<size_t> TermSearcher::NextNumbers(SearchContext& /*ctx*/, NumberBlock& block) {
  numbered_ = true;
  bool leftOut = false;
  Result<size_t> read = size_t{0};
  if (block.Prune != nullptr) {
    Offer offer(*block.Prune, scorer_);
    read = reader_->NextNumbers(block.Hits, &offer, &leftOut);
  } else {
    read = reader_->NextNumbers(block.Hits, nullptr, &leftOut);
  }
  TROVEL_ASSIGN_OR_RETURN(size_t n, std::move(read));
  if (leftOut)
    block.Pruned = true;
  else if (n < index::NumberBatch::kCapacity)
    block.Last = true;
  scorer_.ScoreImpacts(block.Hits.Values, n);
  return n;
}

DenseHits TermSearcher::Dense() const {
  DenseHits d;
  d.Docs = reader_->Dense();
  d.Idf = scorer_.Idf();
  d.QueryWeight = scorer_.QueryWeight();
  d.Scored = scorer_.Scores();
  return d;
}

Result<size_t> TermSearcher::NextBlock(SearchContext& /*ctx*/, HitBlock& block) {
  if (batch_ == nullptr)
    batch_ = FreeBatches::Take();
  index::TermFieldDocBatch& b = *batch_;
  bool leftOut = false;
  Result<size_t> read = size_t{0};
  if (block.Prune != nullptr) {
    Offer offer(*block.Prune, scorer_);
    read = reader_->NextBatchFiltered(b, offer, &leftOut);
  } else {
    read = reader_->NextBatch(b);
  }
  TROVEL_ASSIGN_OR_RETURN(size_t n, std::move(read));
  if (leftOut)
    block.Pruned = true;
  // A batch holds as many postings as fit: one that is not full, with none left out of it,
  // ends the list.
  else if (n < index::TermFieldDocBatch::kCapacity)
    block.Last = true;
  if (b.Width == 4) {
    // The read segment's document numbers: each ID's key is its four bytes, big-endian, on top.
    const char* ids = b.IDs.data();
    for (size_t i = 0; i < n; ++i) {
      uint32_t bytes;
      std::memcpy(&bytes, ids + 4 * i, sizeof bytes);
      if constexpr (std::endian::native == std::endian::little)
        bytes = __builtin_bswap32(bytes);
      block.IDs[i] = std::string_view(ids + 4 * i, 4);
      block.Keys[i] = uint64_t{bytes} << 32;
    }
    scorer_.ScoreEach(b.Freq, b.Norm, n, block.Scores);
    block.Size = n;
    block.Width = 4;
    return n;
  }
  uint32_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view id(b.IDs.data() + start, b.IDEnd[i] - start);
    start = b.IDEnd[i];
    block.IDs[i] = id;
    block.Keys[i] = IDOrderKey(id);
  }
  scorer_.ScoreEach(b.Freq, b.Norm, n, block.Scores);
  block.Size = n;
  block.Width = b.Width;
  return n;
}

double TermSearcher::MaxScoreIn(uint64_t firstKey, uint64_t lastKey) const {
  if (!numbered_ && (batch_ == nullptr || batch_->Width != 4))
    return std::numeric_limits<double>::infinity();
  // The four bytes of each key are the IDs.
  char first[4], last[4];
  const auto bytes = [](uint64_t key, char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(key >> (56 - 8 * i));
  };
  bytes(firstKey, first);
  bytes(lastKey, last);
  return scorer_.ScoreAtMost(
      reader_->MaxImpactIn(std::string_view(first, 4), std::string_view(last, 4)));
}

bool TermSearcher::SameHits(const TermSearcher& other) const {
  return term_ == other.term_ && field_ == other.field_ && canBlock_ == other.canBlock_ &&
         scorer_.SameScores(other.scorer_);
}

Result<void> TermSearcher::Close() {
  if (closed_)
    return {};
  closed_ = true;
  return reader_->Close();
}

size_t TermSearcher::Size() const {
  // A searcher read in blocks holds a batch once it reads.
  return sizeof(*this) + (canBlock_ ? sizeof(index::TermFieldDocBatch) : 0) + reader_->Size() +
         scorer_.Size() + tfd_.Size() + term_.capacity() + field_.capacity();
}

std::string TermSearcher::Describe() const {
  return fmt::format("term({}:{}^{})", field_, term_, boost_);
}

Result<std::unique_ptr<Searcher>> NewTermSearcherBytes(index::IndexReader& reader,
                                                       std::string_view term,
                                                       std::string_view field, double boost,
                                                       const SearcherOptions& options) {
  return NewTermSearcherAt(reader, term, 0, field, boost, options);
}

Result<std::unique_ptr<Searcher>> NewTermSearcherAt(index::IndexReader& reader,
                                                    std::string_view term, uint64_t handle,
                                                    std::string_view field, double boost,
                                                    const SearcherOptions& options) {
  bool needFreqNorm = options.Score != "none";
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<index::TermFieldReader> tfr,
                          reader.TermFieldReaderAt(term, handle, field, needFreqNorm, needFreqNorm,
                                                   options.IncludeTermVectors));
  Result<uint64_t> docTotal = reader.DocCount();
  if (!docTotal) {
    (void)tfr->Close();
    return docTotal.status();
  }
  scorer::TermQueryScorer scorer(term, field, boost, *docTotal, tfr->Count(), options);
  return std::unique_ptr<Searcher>(std::make_unique<TermSearcher>(
      std::move(tfr), std::move(scorer), std::string(term), std::string(field), boost, options));
}

}  // namespace trovel::search::searcher
