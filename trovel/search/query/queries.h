// The query kinds of a plain-text search: a match query analyses its text into term queries
// combined by a disjunction (or a conjunction); the match-none query stands for a text without
// terms. A fuzzy query can be described but not yet searched.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trovel/search/query/query.h"

namespace trovel::search::query {

// How the per-token queries of a match query combine. Any other value is kept but is an error
// when searched or written as JSON.
enum class MatchQueryOperator : int {
  kOr = 0,   // any token may match: "or"
  kAnd = 1,  // all tokens must match: "and"
};
// "or" / "and"; any other value fails with "cannot marshal match operator %d to JSON".
Result<nlohmann::ordered_json> MatchQueryOperatorToJSON(MatchQueryOperator op);
// From "or" / "and"; anything else fails with "cannot unmarshal match operator '%v' from JSON".
Result<MatchQueryOperator> MatchQueryOperatorFromJSON(const nlohmann::json& j);

// One exact term in one field.
class TermQuery final : public Query, public BoostableQuery, public FieldableQuery {
 public:
  explicit TermQuery(std::string term = "") : Term(std::move(term)) {}

  Result<std::unique_ptr<search::Searcher>> Searcher(index::IndexReader& reader,
                                                     const mapping::IndexMapping& m,
                                                     SearcherOptions options) const override;
  // {"term", "field" (omitted when empty), "boost" (omitted when unset)}.
  Result<nlohmann::ordered_json> ToJSON() const override;
  // "term(field:term, boost)".
  std::string Describe() const override;
  std::unique_ptr<Query> Clone() const override { return std::make_unique<TermQuery>(*this); }
  void SetBoost(double b) override { BoostVal = b; }
  double Boost() const override { return BoostValue(BoostVal); }
  std::string Field() const override { return FieldVal; }
  void SetField(std::string f) override { FieldVal = std::move(f); }

  std::string Term;
  std::string FieldVal;
  std::optional<query::Boost> BoostVal;
};

// Edit-distance term expansion. Searching one fails: "fuzzy search is not supported".
class FuzzyQuery final : public Query, public BoostableQuery, public FieldableQuery {
 public:
  explicit FuzzyQuery(std::string term = "") : Term(std::move(term)) {}

  Result<std::unique_ptr<search::Searcher>> Searcher(index::IndexReader& reader,
                                                     const mapping::IndexMapping& m,
                                                     SearcherOptions options) const override;
  // {"term", "prefix_length", "fuzziness", "field" (omitted when empty), "boost" (omitted when
  // unset)}.
  Result<nlohmann::ordered_json> ToJSON() const override;
  std::string Describe() const override;
  std::unique_ptr<Query> Clone() const override { return std::make_unique<FuzzyQuery>(*this); }
  void SetBoost(double b) override { BoostVal = b; }
  double Boost() const override { return BoostValue(BoostVal); }
  std::string Field() const override { return FieldVal; }
  void SetField(std::string f) override { FieldVal = std::move(f); }

  std::string Term;
  int Prefix = 0;
  int Fuzziness = 1;
  std::string FieldVal;
  std::optional<query::Boost> BoostVal;
};

// A list of sub-queries, owned. Copying clones them.
class QueryList {
 public:
  QueryList() = default;
  QueryList(const QueryList& other);
  QueryList& operator=(const QueryList& other);
  QueryList(QueryList&&) noexcept = default;
  QueryList& operator=(QueryList&&) noexcept = default;

  void push_back(std::unique_ptr<Query> q) { items_.push_back(std::move(q)); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Query& operator[](size_t i) const { return *items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<Query>> items_;
};

// OR of sub-queries: documents matched by at least Min of them.
class DisjunctionQuery final : public Query, public BoostableQuery, public ValidatableQuery {
 public:
  explicit DisjunctionQuery(QueryList disjuncts = {}) : Disjuncts(std::move(disjuncts)) {}

  // A disjunction searcher over the disjuncts' searchers; with no children left, a match-none
  // searcher. The disjunction's own boost does not reach the scores.
  Result<std::unique_ptr<search::Searcher>> Searcher(index::IndexReader& reader,
                                                     const mapping::IndexMapping& m,
                                                     SearcherOptions options) const override;
  // {"disjuncts", "boost" (omitted when unset), "min"}.
  Result<nlohmann::ordered_json> ToJSON() const override;
  // "disjunction(min=M, boost)[child, ...]".
  std::string Describe() const override;
  std::unique_ptr<Query> Clone() const override {
    return std::make_unique<DisjunctionQuery>(*this);
  }
  void SetBoost(double b) override { BoostVal = b; }
  double Boost() const override { return BoostValue(BoostVal); }
  // "disjunction query has fewer than the minimum number of clauses to satisfy" when there are
  // fewer disjuncts than Min (truncated); else the first error of a validatable disjunct.
  Status Validate() const override;

  void SetMin(double m) { Min = m; }
  // Set only by a query-string parser: match-none children are then dropped.
  void SetQueryStringMode(bool on) { queryStringMode_ = on; }

  QueryList Disjuncts;
  std::optional<query::Boost> BoostVal;
  double Min = 0;

 private:
  bool queryStringMode_ = false;
};

// AND of sub-queries: documents matched by all of them, scores summed.
class ConjunctionQuery final : public Query, public BoostableQuery, public ValidatableQuery {
 public:
  explicit ConjunctionQuery(QueryList conjuncts = {}) : Conjuncts(std::move(conjuncts)) {}

  Result<std::unique_ptr<search::Searcher>> Searcher(index::IndexReader& reader,
                                                     const mapping::IndexMapping& m,
                                                     SearcherOptions options) const override;
  // {"conjuncts", "boost" (omitted when unset)}.
  Result<nlohmann::ordered_json> ToJSON() const override;
  // "conjunction(boost)[child, ...]".
  std::string Describe() const override;
  std::unique_ptr<Query> Clone() const override {
    return std::make_unique<ConjunctionQuery>(*this);
  }
  void SetBoost(double b) override { BoostVal = b; }
  double Boost() const override { return BoostValue(BoostVal); }
  // The first error of a validatable conjunct.
  Status Validate() const override;

  void SetQueryStringMode(bool on) { queryStringMode_ = on; }

  QueryList Conjuncts;
  std::optional<query::Boost> BoostVal;

 private:
  bool queryStringMode_ = false;
};

// Matches nothing.
class MatchNoneQuery final : public Query, public BoostableQuery {
 public:
  Result<std::unique_ptr<search::Searcher>> Searcher(index::IndexReader& reader,
                                                     const mapping::IndexMapping& m,
                                                     SearcherOptions options) const override;
  // {"boost" (omitted when unset), "match_none": {}}.
  Result<nlohmann::ordered_json> ToJSON() const override;
  // "match_none".
  std::string Describe() const override { return "match_none"; }
  std::unique_ptr<Query> Clone() const override { return std::make_unique<MatchNoneQuery>(*this); }
  void SetBoost(double b) override { BoostVal = b; }
  double Boost() const override { return BoostValue(BoostVal); }

  std::optional<query::Boost> BoostVal;
};

// Analysed text: the text is analysed with the field's analyzer and each token becomes a term
// query (a fuzzy one when Fuzziness is not 0), combined by Operator.
class MatchQuery final : public Query, public BoostableQuery, public FieldableQuery {
 public:
  explicit MatchQuery(std::string match = "") : Match(std::move(match)) {}

  // Field: FieldVal or the mapping's default search field. Analyzer: Analyzer or the one the
  // mapping assigns to the field; "no analyzer named '%s' registered" when it cannot be had. No
  // tokens: a match-none searcher. Operator neither or nor and: "unhandled operator %d".
  Result<std::unique_ptr<search::Searcher>> Searcher(index::IndexReader& reader,
                                                     const mapping::IndexMapping& m,
                                                     SearcherOptions options) const override;
  // {"match", "field" (omitted when empty), "analyzer" (omitted when empty), "boost" (omitted
  // when unset), "prefix_length", "fuzziness", "operator" (omitted when "or")}.
  Result<nlohmann::ordered_json> ToJSON() const override;
  // "match(field:"text", analyzer=NAME, operator=N, fuzziness=F, prefix=P, boost)".
  std::string Describe() const override;
  std::unique_ptr<Query> Clone() const override { return std::make_unique<MatchQuery>(*this); }
  void SetBoost(double b) override { BoostVal = b; }
  double Boost() const override { return BoostValue(BoostVal); }
  std::string Field() const override { return FieldVal; }
  void SetField(std::string f) override { FieldVal = std::move(f); }

  std::string Match;
  std::string FieldVal;
  std::string Analyzer;
  std::optional<query::Boost> BoostVal;
  int Prefix = 0;
  int Fuzziness = 0;
  MatchQueryOperator Operator = MatchQueryOperator::kOr;
};

inline std::unique_ptr<MatchQuery> NewMatchQuery(std::string text) {
  return std::make_unique<MatchQuery>(std::move(text));
}
inline std::unique_ptr<TermQuery> NewTermQuery(std::string term) {
  return std::make_unique<TermQuery>(std::move(term));
}
inline std::unique_ptr<FuzzyQuery> NewFuzzyQuery(std::string term) {
  return std::make_unique<FuzzyQuery>(std::move(term));
}
inline std::unique_ptr<DisjunctionQuery> NewDisjunctionQuery(QueryList disjuncts) {
  return std::make_unique<DisjunctionQuery>(std::move(disjuncts));
}
inline std::unique_ptr<ConjunctionQuery> NewConjunctionQuery(QueryList conjuncts) {
  return std::make_unique<ConjunctionQuery>(std::move(conjuncts));
}
inline std::unique_ptr<MatchNoneQuery> NewMatchNoneQuery() {
  return std::make_unique<MatchNoneQuery>();
}

}  // namespace trovel::search::query
