/*
 * Folds the hits that child searchers found for one document into a single hit, reusing
 * constituents[0] as the result. Scores are summed before that record's Score is overwritten, and
 * a disjunction also multiplies by its coordination factor. Explanations are moved out of the
 * constituents and locations copied into the first, so the caller can recycle the other records
 * afterwards.
 */
#include "trovel/search/scorer/disjunction_query_scorer.h"

#include <fmt/format.h>

namespace trovel::search::scorer {

void MergeLocations(std::span<DocumentMatch* const> constituents) {
  size_t extra = 0;
  for (size_t i = 1; i < constituents.size(); ++i)
    extra += constituents[i]->FieldTermLocations.size();
  // Also covers an empty span or a single constituent, so constituents[0] is touched only when
  // there is something to append.
  if (extra == 0)
    return;
  std::vector<FieldTermLocation>& into = constituents[0]->FieldTermLocations;
  into.reserve(into.size() + extra);
  for (size_t i = 1; i < constituents.size(); ++i) {
    for (const FieldTermLocation& ftl : constituents[i]->FieldTermLocations) into.push_back(ftl);
  }
}

namespace {

std::vector<Explanation> takeExplanations(std::span<DocumentMatch* const> constituents) {
  std::vector<Explanation> children;
  children.reserve(constituents.size());
  for (DocumentMatch* d : constituents) {
    if (d->Expl)
      children.push_back(std::move(*d->Expl));
  }
  return children;
}

}  // namespace

DocumentMatch* DisjunctionQueryScorer::Score(SearchContext& /*ctx*/,
                                             std::span<DocumentMatch* const> constituents,
                                             int countMatch, int countTotal) const {
  double sum = 0;
  for (DocumentMatch* d : constituents) sum += d->Score;
  // Scores 1.0 and 3.0 from 2 of 4 children give sum 4.0, coord 0.5 and score 2.0; without the
  // casts 2 / 4 would truncate to 0.
  double coord = static_cast<double>(countMatch) / static_cast<double>(countTotal);
  double newScore = sum * coord;

  DocumentMatch* rv = constituents[0];
  if (options_.Explain) {
    // takeExplanations also empties constituents[0]'s tree, so it has to run before rv->Expl is
    // replaced.
    Explanation sumExpl{sum, "sum of:", takeExplanations(constituents)};
    Explanation coordExpl{coord, fmt::format("coord({}/{})", countMatch, countTotal), {}};
    rv->Expl = std::make_unique<Explanation>(
        Explanation{newScore, "product of:", {std::move(sumExpl), std::move(coordExpl)}});
  } else {
    rv->Expl.reset();
  }
  rv->Score = newScore;
  MergeLocations(constituents);
  return rv;
}

DocumentMatch* ConjunctionQueryScorer::Score(SearchContext& /*ctx*/,
                                             std::span<DocumentMatch* const> constituents) const {
  double sum = 0;
  for (DocumentMatch* d : constituents) sum += d->Score;
  DocumentMatch* rv = constituents[0];
  if (options_.Explain) {
    rv->Expl =
        std::make_unique<Explanation>(Explanation{sum, "sum of:", takeExplanations(constituents)});
  } else {
    rv->Expl.reset();
  }
  rv->Score = sum;
  MergeLocations(constituents);
  return rv;
}

}  // namespace trovel::search::scorer
