// TermSearcher: the postings of one term in one field as scored hits. The leaf of every
// searcher tree. Reuses one posting record for the whole scan, so walking postings allocates
// nothing beyond what the hit pool cannot supply; a searcher read in blocks reads them into a
// batch its thread keeps from searcher to searcher. One thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "trovel/index/index_reader.h"
#include "trovel/search/scorer/term_query_scorer.h"
#include "trovel/search/search.h"

namespace trovel::search::searcher {

class TermSearcher final : public Searcher {
 public:
  // Use NewTermSearcherBytes.
  TermSearcher(std::unique_ptr<index::TermFieldReader> reader, scorer::TermQueryScorer scorer,
               std::string term, std::string field, double boost, const SearcherOptions& options);
  ~TermSearcher() override;

  Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view id) override;
  Result<void> Close() override;
  uint64_t Count() const override { return reader_->Count(); }
  size_t DocumentMatchPoolSize() const override { return 1; }
  int Min() const override { return 0; }
  Result<DocumentMatch*> Next(SearchContext& ctx) override;
  void SetQueryNorm(double norm) override { scorer_.SetQueryNorm(norm); }
  size_t Size() const override;
  double Weight() const override { return scorer_.Weight(); }
  // "term(field:term^boost)".
  std::string Describe() const override;

  // Unless explaining or carrying term vectors.
  bool CanBlock() const override { return canBlock_; }
  // Offers the block's Prune the runs the reader could read past (NextBatchFiltered).
  Result<size_t> NextBlock(SearchContext& ctx, HitBlock& block) override;
  // A reader of document numbers, unless explaining or carrying term vectors.
  bool GivesNumbers() const override { return canBlock_ && reader_->GivesNumbers(); }
  Result<size_t> NextNumbers(SearchContext& ctx, NumberBlock& block) override;
  DenseHits Dense() const override;
  // Known for a reader of 4-byte IDs (the read segment's) once a block has been read.
  double MaxScoreIn(uint64_t firstKey, uint64_t lastKey) const override;

  const scorer::TermQueryScorer& Scorer() const { return scorer_; }
  const std::string& Term() const { return term_; }
  // Whether `other`, reading the same index reader, gives exactly this searcher's hits and
  // scores: the same term in the same field, scored alike.
  bool SameHits(const TermSearcher& other) const;

 private:
  std::unique_ptr<index::TermFieldReader> reader_;
  scorer::TermQueryScorer scorer_;
  index::TermFieldDoc tfd_;
  std::string term_;
  std::string field_;
  double boost_;
  bool canBlock_;
  bool closed_ = false;
  bool numbered_ = false;  // read by NextNumbers
  // The postings behind the last block (its IDs point into it): taken from the thread's free
  // batches by the first NextBlock, given back by the destructor.
  std::unique_ptr<index::TermFieldDocBatch> batch_;
};

// A searcher over the postings of `term` in `field` of `reader`, which must outlive it.
// Frequencies and norms are asked for unless options.Score is "none".
Result<std::unique_ptr<Searcher>> NewTermSearcherBytes(index::IndexReader& reader,
                                                       std::string_view term,
                                                       std::string_view field, double boost,
                                                       const SearcherOptions& options);
// As NewTermSearcherBytes, for a term a dictionary of `reader` handed out with `handle`
// (index::FieldDict::Handle).
Result<std::unique_ptr<Searcher>> NewTermSearcherAt(index::IndexReader& reader,
                                                    std::string_view term, uint64_t handle,
                                                    std::string_view field, double boost,
                                                    const SearcherOptions& options);
inline Result<std::unique_ptr<Searcher>> NewTermSearcher(index::IndexReader& reader,
                                                         const std::string& term,
                                                         std::string_view field, double boost,
                                                         const SearcherOptions& options) {
  return NewTermSearcherBytes(reader, term, field, boost, options);
}

}  // namespace trovel::search::searcher
