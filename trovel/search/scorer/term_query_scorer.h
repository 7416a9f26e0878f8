// TermQueryScorer: TF-IDF with a query norm for the postings of one term in one field.
//
//   idf         = 1 + ln(docTotal / (docTerm + 1))
//   queryWeight = queryBoost * idf * queryNorm
//   fieldWeight = idf * (sqrt(freq) * norm)
//   score       = queryWeight * fieldWeight, or fieldWeight when queryWeight is exactly 1.0
//
// Owned by one term searcher; one thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "trovel/index/index_reader.h"
#include "trovel/search/explanation.h"
#include "trovel/search/scorer/sqrt_cache.h"
#include "trovel/search/search.h"

namespace trovel::search::scorer {

class TermQueryScorer {
 public:
  TermQueryScorer(std::string_view queryTerm, std::string_view queryField, double queryBoost,
                  uint64_t docTotal, uint64_t docTerm, SearcherOptions options);

  // (idf * queryBoost)^2, the squared query weight before normalisation.
  double Weight() const {
    double w = queryBoost_ * idf_;
    return w * w;
  }
  void SetQueryNorm(double queryNorm);

  // A hit from ctx's pool for `posting`: scored unless scoring is off, explained when asked,
  // carrying the posting's ID and its term vectors as locations.
  DocumentMatch* Score(SearchContext& ctx, const index::TermFieldDoc& posting) const;

  // The score of a posting with this frequency and norm (0 when scoring is off): the value
  // Score gives a hit, by the same operations in the same order.
  double ScoreOf(uint64_t freq, double norm) const {
    double score;
    ScoreEach(&freq, &norm, 1, &score);
    return score;
  }

  // ScoreOf(freq[i], norm[i]) into out[i] for each of the n postings, the scorer's values held
  // in registers rather than read again after each store.
  void ScoreEach(const uint64_t* freq, const double* norm, size_t n, double* out) const {
    if (!includeScore_) {
      std::fill(out, out + n, 0.0);
      return;
    }
    const double idf = idf_;
    const double queryWeight = queryWeight_;
    const double* const sqrtCache = sqrtCache_;
    const auto tf = [sqrtCache](uint64_t f) {
      return f < kMaxSqrtCache ? sqrtCache[f] : std::sqrt(static_cast<double>(f));
    };
    if (queryWeight != 1.0) {
      for (size_t i = 0; i < n; ++i) out[i] = queryWeight * (idf * (tf(freq[i]) * norm[i]));
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = idf * (tf(freq[i]) * norm[i]);
    }
  }

  // The scores of n postings from their impacts sqrt(freq) * norm, in place: ScoreOf's for
  // each, by the same operations (the impact being ScoreOf's product of the two). DenseHits
  // repeats them for one impact.
  void ScoreImpacts(double* values, size_t n) const {
    if (!includeScore_) {
      std::fill(values, values + n, 0.0);
      return;
    }
    const double idf = idf_;
    const double queryWeight = queryWeight_;
    if (queryWeight != 1.0) {
      for (size_t i = 0; i < n; ++i) values[i] = queryWeight * (idf * values[i]);
    } else {
      for (size_t i = 0; i < n; ++i) values[i] = idf * values[i];
    }
  }

  // A score no posting of an impact up to `impact` exceeds (-infinity stays: no posting).
  double ScoreAtMost(double impact) const {
    if (impact == -std::numeric_limits<double>::infinity())
      return impact;
    if (!includeScore_)
      return 0;
    if (!(idf_ > 0) || !(queryWeight_ > 0) || std::isinf(impact))
      return std::numeric_limits<double>::infinity();
    return weigh(idf_ * impact) * (1 + 1e-9);
  }

  // Whether `other` scores every posting as this one does (bit for bit).
  bool SameScores(const TermQueryScorer& other) const {
    return includeScore_ == other.includeScore_ && idf_ == other.idf_ &&
           queryWeight_ == other.queryWeight_;
  }

  double Idf() const { return idf_; }
  // Whether postings are scored at all (0 otherwise).
  bool Scores() const { return includeScore_; }
  double QueryNorm() const { return queryNorm_; }
  double QueryWeight() const { return queryWeight_; }
  size_t Size() const;

 private:
  double tfOf(uint64_t freq) const {
    return freq < kMaxSqrtCache ? sqrtCache_[freq] : std::sqrt(static_cast<double>(freq));
  }
  // The query weight applied to a field weight; skipped when it is exactly 1.0.
  double weigh(double fieldWeight) const {
    return queryWeight_ != 1.0 ? queryWeight_ * fieldWeight : fieldWeight;
  }

  std::string queryTerm_;
  std::string queryField_;
  double queryBoost_;
  uint64_t docTerm_;
  uint64_t docTotal_;
  double idf_;
  SearcherOptions options_;
  std::optional<Explanation> idfExplanation_;
  bool includeScore_;
  double queryNorm_ = 0;
  // 1.0 until normed, so a searcher used on its own scores by field weight alone.
  double queryWeight_ = 1.0;
  std::optional<Explanation> queryWeightExplanation_;
  const double* sqrtCache_;  // SqrtCache(), looked up once
};

}  // namespace trovel::search::scorer
