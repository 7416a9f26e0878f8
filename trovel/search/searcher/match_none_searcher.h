// MatchNoneSearcher: matches nothing. What a query with no terms becomes. Any thread.
#pragma once

#include "trovel/search/search.h"

namespace trovel::search::searcher {

// Holds no state, so reads and Close may come in any order and number. A null hit or a zero count
// means the end of the list, not an error.
class MatchNoneSearcher final : public Searcher {
 public:
  MatchNoneSearcher() = default;

  Result<DocumentMatch*> Advance(SearchContext&, std::string_view) override { return nullptr; }
  Result<void> Close() override { return {}; }
  uint64_t Count() const override { return 0; }
  size_t DocumentMatchPoolSize() const override { return 0; }
  int Min() const override { return 0; }
  Result<DocumentMatch*> Next(SearchContext&) override { return nullptr; }
  void SetQueryNorm(double) override {}
  size_t Size() const override { return sizeof(*this); }
  double Weight() const override { return 0; }
  // "match_none".
  std::string Describe() const override { return "match_none"; }
  // True under any options, unlike TermSearcher: with no hits there is nothing to explain or
  // locate.
  bool CanBlock() const override { return true; }
  Result<size_t> NextBlock(SearchContext&, HitBlock& block) override {
    // Last and Pruned stay as the caller had them; the zero count says the list has ended.
    block.Size = 0;
    return size_t{0};
  }
};

inline std::unique_ptr<Searcher> NewMatchNoneSearcher(index::IndexReader& /*reader*/) {
  return std::make_unique<MatchNoneSearcher>();
}

}  // namespace trovel::search::searcher
