// LenientSearcher: the hits of a lenient query, ranked coverage first. Its children are term
// searchers, each standing for one form of one query word (the word as typed, folded or
// stemmed, a completion of it, a near spelling) and boosted by how much that form is trusted.
// A document's score is
//
//   covered + S / (S + 1),   S = sum over the words it matches of the best child score of
//                                that word,
//
// where `covered` counts the query words the document matches in any form. Since S / (S + 1)
// is below 1, a document matching more words always ranks first, and among documents matching
// as many the weighted TF-IDF decides (ties by document ID, as everywhere). One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trovel/search/search.h"

namespace trovel::search::searcher {

class LenientSearcher final : public Searcher {
 public:
  // Use NewLenientSearcher.
  LenientSearcher(index::IndexReader* indexReader, std::vector<std::unique_ptr<Searcher>> children,
                  std::vector<int> wordOf, int words, SearcherOptions options);
  ~LenientSearcher() override;

  // The first hit not below `id`, reading the hits before it one by one.
  Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view id) override;
  Result<void> Close() override;
  uint64_t Count() const override;
  size_t DocumentMatchPoolSize() const override { return 1; }
  int Min() const override { return 1; }
  // Hits carry ID and score; when explaining, an explanation of the two parts.
  Result<DocumentMatch*> Next(SearchContext& ctx) override;
  // The children are scored with a query norm of 1: their weights are the boosts alone.
  void SetQueryNorm(double) override {}
  size_t Size() const override;
  double Weight() const override { return 1; }
  // "lenient(words=N)[child, ...]".
  std::string Describe() const override;
  bool CanBlock() const override { return !options_.Explain; }
  Result<size_t> NextBlock(SearchContext& ctx, HitBlock& block) override;

 private:
  struct ChildBlock {
    HitBlock block;
    size_t pos = 0;
  };
  // A child standing on a hit, with the order key of that hit's ID.
  struct HeapEntry {
    uint64_t key;
    uint32_t child;
  };
  Status refill(SearchContext& ctx, size_t i);
  // By the hit's ID, then by child.
  bool before(const HeapEntry& a, const HeapEntry& b) const;
  void push(size_t child);
  void siftDown(size_t i);

  [[maybe_unused]] index::IndexReader* indexReader_;  // the snapshot searched, borrowed
  std::vector<std::unique_ptr<Searcher>> children_;
  std::vector<int> wordOf_;  // index-aligned with children_
  int words_;
  SearcherOptions options_;
  bool initialized_ = false;
  std::unique_ptr<ChildBlock[]> blocks_;
  std::vector<HeapEntry> heap_;  // children standing on a hit, smallest ID on top
  std::vector<size_t> pending_;  // children whose block ran out, to refill before going on
  std::vector<double> best_;     // per word, the best child score of the current document
  std::vector<int> touched_;     // the words the current document matches
  // What Next hands out one at a time.
  HitBlock own_;
  size_t ownPos_ = 0;
  bool closed_ = false;
};

// A lenient searcher over `children` (owned from now on), child i standing for query word
// wordOf[i] of `words`. With no children it matches nothing.
// REQUIRES: every child can block (built without explanations or term vectors).
Result<std::unique_ptr<Searcher>> NewLenientSearcher(
    index::IndexReader& reader, std::vector<std::unique_ptr<Searcher>> children,
    std::vector<int> wordOf, int words, SearcherOptions options);

}  // namespace trovel::search::searcher
