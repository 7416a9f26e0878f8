/*
 * Scores the postings of one term in one field. The constructor fixes idf_ from the document
 * counts, SetQueryNorm folds boost, idf and norm into queryWeight_, and Score combines these with
 * a posting's frequency and norm in a pooled hit. SetQueryNorm must come before Score for the norm
 * to count. Explanation parts that don't depend on the posting are built ahead and copied into
 * each hit's tree.
 */
#include "trovel/search/scorer/term_query_scorer.h"

#include <fmt/format.h>

#include <cmath>

#include "trovel/search/scorer/sqrt_cache.h"

namespace trovel::search::scorer {

// Adding 1 to docTerm avoids dividing by zero for a term found nowhere; docTotal 1000 and docTerm
// 9 give 1 + ln(100), about 5.61.
TermQueryScorer::TermQueryScorer(std::string_view queryTerm, std::string_view queryField,
                                 double queryBoost, uint64_t docTotal, uint64_t docTerm,
                                 SearcherOptions options)
    : queryTerm_(queryTerm),
      queryField_(queryField),
      queryBoost_(queryBoost),
      docTerm_(docTerm),
      docTotal_(docTotal),
      idf_(1.0 + std::log(static_cast<double>(docTotal) / static_cast<double>(docTerm + 1))),
      options_(std::move(options)),
      includeScore_(options_.Score != "none"),
      sqrtCache_(SqrtCache().data()) {
  if (options_.Explain) {
    idfExplanation_ =
        Explanation{idf_, fmt::format("idf(docFreq={}, maxDocs={})", docTerm_, docTotal_), {}};
  }
}

void TermQueryScorer::SetQueryNorm(double queryNorm) {
  queryNorm_ = queryNorm;
  // Computed afresh from boost and idf, so a second call replaces the earlier norm instead of
  // compounding it.
  queryWeight_ = queryBoost_ * idf_ * queryNorm_;
  if (options_.Explain) {
    queryWeightExplanation_ = Explanation{
        queryWeight_,
        fmt::format("queryWeight({}:{}^{:f}), product of:", queryField_, queryTerm_, queryBoost_),
        {Explanation{queryBoost_, "boost", {}}, *idfExplanation_,
         Explanation{queryNorm_, "queryNorm", {}}}};
  }
}

DocumentMatch* TermQueryScorer::Score(SearchContext& ctx,
                                      const index::TermFieldDoc& posting) const {
  DocumentMatch* rv = ctx.DocumentMatchPool->Get();
  if (includeScore_ || options_.Explain) {
    double tf = tfOf(posting.Freq);
    // Grouped as in ScoreEach, because rounding depends on the order and both must agree. With idf
    // 2, freq 4 and norm 0.5 this is 2 * (2 * 0.5) = 2, and a query weight of 0.5 makes the score
    // 1.
    double fieldWeight = idf_ * (tf * posting.Norm);
    double score = weigh(fieldWeight);
    if (includeScore_)
      rv->Score = score;
    if (options_.Explain) {
      // Explanations name the document by its ID text, whatever the reader's internal IDs.
      std::string doc(posting.ID);
      // With no reader or a failed lookup, the text keeps the posting's own ID and the hit is
      // still produced.
      if (ctx.IndexReader != nullptr) {
        if (Result<std::string> ext = ctx.IndexReader->ExternalID(posting.ID))
          doc = std::move(*ext);
      }
      Explanation fieldExpl{
          fieldWeight,
          fmt::format("fieldWeight({}:{} in {}), product of:", queryField_, queryTerm_, doc),
          {Explanation{
               tf, fmt::format("tf(termFreq({}:{})={}", queryField_, queryTerm_, posting.Freq), {}},
           Explanation{
               posting.Norm, fmt::format("fieldNorm(field={}, doc={})", queryField_, doc), {}},
           *idfExplanation_}};
      // Mirrors weigh(): at exactly 1.0 the score is the field weight, so its tree stands alone.
      if (queryWeight_ != 1.0 && queryWeightExplanation_) {
        rv->Expl = std::make_unique<Explanation>(
            Explanation{score,
                        fmt::format("weight({}:{}^{:f} in {}), product of:", queryField_,
                                    queryTerm_, queryBoost_, doc),
                        {*queryWeightExplanation_, std::move(fieldExpl)}});
      } else {
        rv->Expl = std::make_unique<Explanation>(std::move(fieldExpl));
      }
    }
  }
  // Appending relies on the pool record arriving with an empty ID.
  rv->IndexInternalID.append(posting.ID);
  if (!posting.Vectors.empty()) {
    std::vector<FieldTermLocation>& ftls = rv->FieldTermLocations;
    ftls.reserve(posting.Vectors.size());
    for (const index::TermFieldVector& v : posting.Vectors) {
      FieldTermLocation& ftl = ftls.emplace_back();
      ftl.Field = v.Field;
      ftl.Term = queryTerm_;
      ftl.Location.Pos = v.Pos;
      ftl.Location.Start = v.Start;
      ftl.Location.End = v.End;
      ftl.Location.ArrayPositions.assign(v.ArrayPositions.begin(), v.ArrayPositions.end());
    }
  }
  return rv;
}

size_t TermQueryScorer::Size() const {
  size_t n = sizeof(*this) + queryTerm_.capacity() + queryField_.capacity();
  if (idfExplanation_)
    n += sizeof(Explanation) + idfExplanation_->Message.capacity();
  // Four nodes: the query weight and its boost, idf and queryNorm children.
  if (queryWeightExplanation_)
    n += 4 * sizeof(Explanation) + queryWeightExplanation_->Message.capacity();
  return n;
}

}  // namespace trovel::search::scorer
