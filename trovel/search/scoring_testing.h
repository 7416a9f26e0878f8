// The tf-idf arithmetic of the term, conjunction and disjunction searchers, stated once for the
// tests that work scores out by hand from a few postings. A term's score in a document is
//   queryWeight * fieldWeight, where
//   idf         = 1 + ln(docTotal / (docTerm + 1))
//   queryWeight = boost * idf * queryNorm
//   queryNorm   = 1 / sqrt(sum of the tree's squared (boost * idf))
//   fieldWeight = idf * sqrt(freq) * norm
// a conjunction adds its children's scores, and a disjunction adds those of the children that
// matched and multiplies the sum by the coordination factor, matched / children.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace trovel::search::testing {

// The idf of a term found in `docTerm` of `docTotal` documents.
inline double Idf(uint64_t docTotal, uint64_t docTerm) {
  return 1 + std::log(static_cast<double>(docTotal) / static_cast<double>(docTerm + 1));
}

// The query norm of a tree whose terms weigh `weights` (boost * idf each) before the norm.
inline double QueryNorm(std::span<const double> weights) {
  double sumSq = 0;
  for (double w : weights) sumSq += w * w;
  return 1 / std::sqrt(sumSq);
}
inline double QueryNorm(std::initializer_list<double> weights) {
  return QueryNorm(std::span<const double>(weights.begin(), weights.size()));
}

// One term's score in one document.
inline double TermScore(double idf, double queryNorm, uint64_t freq = 1, double norm = 1,
                        double boost = 1) {
  return boost * idf * queryNorm * (idf * (std::sqrt(static_cast<double>(freq)) * norm));
}

// A disjunction's coordination factor.
inline double Coord(size_t matched, size_t children) {
  return static_cast<double>(matched) / static_cast<double>(children);
}

}  // namespace trovel::search::testing
