// DisjunctionQueryScorer: a document matched by some children of a disjunction scores the sum
// of their scores times the coordination factor matched / total. One thread.
#pragma once

#include <cstddef>
#include <span>

#include "trovel/search/search.h"

namespace trovel::search::scorer {

class DisjunctionQueryScorer {
 public:
  explicit DisjunctionQueryScorer(SearcherOptions options) : options_(std::move(options)) {}

  // Reuses constituents[0] as the emitted hit: Score = sum * coord, Expl "product of:" when
  // explaining, and the other constituents' locations appended to its own. countTotal counts
  // every child of the searcher, exhausted and match-none ones included.
  // REQUIRES: !constituents.empty()
  DocumentMatch* Score(SearchContext& ctx, std::span<DocumentMatch* const> constituents,
                       int countMatch, int countTotal) const;

 private:
  SearcherOptions options_;
};

// ConjunctionQueryScorer: a document matched by every child of a conjunction scores the sum of
// their scores. One thread.
class ConjunctionQueryScorer {
 public:
  explicit ConjunctionQueryScorer(SearcherOptions options) : options_(std::move(options)) {}

  // Reuses constituents[0] as the emitted hit: Score = sum, Expl "sum of:" when explaining, and
  // the other constituents' locations appended to its own.
  // REQUIRES: !constituents.empty()
  DocumentMatch* Score(SearchContext& ctx, std::span<DocumentMatch* const> constituents) const;

 private:
  SearcherOptions options_;
};

// Appends the FieldTermLocations of constituents[1..] to constituents[0]'s.
void MergeLocations(std::span<DocumentMatch* const> constituents);

}  // namespace trovel::search::scorer
