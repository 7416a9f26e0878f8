/*
 * Turns query objects into searchers, JSON and descriptive text. The compound queries build their
 * children's searchers through childSearchers and wrap them, or return a match-none searcher when
 * no child is left. A match query analyses its text, then either builds term searchers directly or
 * makes a temporary disjunction or conjunction and asks that for its searcher. Defaults for field,
 * analyzer and boost are worked out while a searcher is built and are not stored back, so an unset
 * field stays unset in JSON and descriptions. Validate is a separate step that the Searcher
 * methods do not call.
 */
#include "trovel/search/query/queries.h"

#include <fmt/format.h>

#include <span>

#include "trovel/search/searcher/conjunction_searcher.h"
#include "trovel/search/searcher/disjunction_searcher.h"
#include "trovel/search/searcher/match_none_searcher.h"
#include "trovel/search/searcher/term_searcher.h"

namespace trovel::search::query {

namespace {

using SearcherList = std::vector<std::unique_ptr<search::Searcher>>;

// An unset boost writes no key. Keys keep their insertion order in ordered_json, so where a ToJSON
// calls this decides where "boost" lands in the output.
void putBoost(nlohmann::ordered_json& j, const std::optional<query::Boost>& b) {
  if (b)
    j["boost"] = *b;
}

// The children's searchers in order; on the first error the ones built are closed and the error
// returned. Match-none children are dropped only in query-string mode.
Result<SearcherList> childSearchers(const QueryList& children, bool queryStringMode,
                                    index::IndexReader& reader, const mapping::IndexMapping& m,
                                    const SearcherOptions& options) {
  SearcherList out;
  out.reserve(children.size());
  for (const auto& child : children) {
    Result<std::unique_ptr<search::Searcher>> s = child->Searcher(reader, m, options);
    if (!s) {
      for (auto& built : out) {
        if (built != nullptr)
          (void)built->Close();
      }
      return s.status();
    }
    // The test is on the built searcher, not on the query's type, so a nested query that came out
    // as match-none, such as a match on stop words alone, is dropped too.
    if (queryStringMode && dynamic_cast<searcher::MatchNoneSearcher*>(s->get()) != nullptr)
      continue;
    out.push_back(std::move(s).value());
  }
  return out;
}

Result<nlohmann::ordered_json> listJSON(const QueryList& list) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& q : list) {
    TROVEL_ASSIGN_OR_RETURN(nlohmann::ordered_json j, q->ToJSON());
    arr.push_back(std::move(j));
  }
  return arr;
}

std::string describeList(const QueryList& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& q : list) {
    if (!first)
      out += ", ";
    first = false;
    out += q->Describe();
  }
  return out + "]";
}

}  // namespace

std::string BoostString(const std::optional<Boost>& b) {
  return b ? fmt::format("{:f}", *b) : std::string("boost unspecified");
}

Result<nlohmann::ordered_json> MatchQueryOperatorToJSON(MatchQueryOperator op) {
  switch (op) {
    case MatchQueryOperator::kOr:
      return nlohmann::ordered_json("or");
    case MatchQueryOperator::kAnd:
      return nlohmann::ordered_json("and");
  }
  // Reached when the enum holds a value cast from some other integer: 2 gives "cannot marshal
  // match operator 2 to JSON".
  return Status::Errorf("cannot marshal match operator {} to JSON", static_cast<int>(op));
}

// The comparison is exact, so "OR" is refused. A string appears in the error as it stands, other
// JSON through dump, so the number 3 shows as '3'.
Result<MatchQueryOperator> MatchQueryOperatorFromJSON(const nlohmann::json& j) {
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (s == "or")
      return MatchQueryOperator::kOr;
    if (s == "and")
      return MatchQueryOperator::kAnd;
    return Status::Errorf("cannot unmarshal match operator '{}' from JSON", s);
  }
  return Status::Errorf("cannot unmarshal match operator '{}' from JSON", j.dump());
}

QueryList::QueryList(const QueryList& other) { *this = other; }

QueryList& QueryList::operator=(const QueryList& other) {
  if (this != &other) {
    // Clones go into a local vector first: if one throws, items_ still holds the old queries. Each
    // pointer in the list must be non-null, since Clone is called through it.
    std::vector<std::unique_ptr<Query>> items;
    items.reserve(other.items_.size());
    for (const auto& q : other.items_) items.push_back(q->Clone());
    items_ = std::move(items);
  }
  return *this;
}

// TermQuery

Result<std::unique_ptr<search::Searcher>> TermQuery::Searcher(index::IndexReader& reader,
                                                              const mapping::IndexMapping& m,
                                                              SearcherOptions options) const {
  // An empty field is resolved at each search and not stored, so the same query follows whichever
  // mapping it is given.
  std::string field = FieldVal.empty() ? m.DefaultSearchField() : FieldVal;
  return searcher::NewTermSearcherBytes(reader, Term, field, BoostValue(BoostVal), options);
}

Result<nlohmann::ordered_json> TermQuery::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["term"] = Term;
  if (!FieldVal.empty())
    j["field"] = FieldVal;
  putBoost(j, BoostVal);
  return j;
}

std::string TermQuery::Describe() const {
  return fmt::format("term({}:{}, {})", FieldVal, Term, BoostString(BoostVal));
}

// FuzzyQuery

Result<std::unique_ptr<search::Searcher>> FuzzyQuery::Searcher(index::IndexReader&,
                                                               const mapping::IndexMapping&,
                                                               SearcherOptions) const {
  // No argument is looked at, so a disjunction or conjunction with a fuzzy child fails as a whole
  // with this error, unless an earlier child fails first.
  return Status::Error("fuzzy search is not supported");
}

Result<nlohmann::ordered_json> FuzzyQuery::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["term"] = Term;
  j["prefix_length"] = Prefix;
  // fuzziness is written even at its default, because ParseQuery tells a fuzzy query from a term
  // query by that key.
  j["fuzziness"] = Fuzziness;
  if (!FieldVal.empty())
    j["field"] = FieldVal;
  putBoost(j, BoostVal);
  return j;
}

std::string FuzzyQuery::Describe() const {
  return fmt::format("fuzzy({}:{}, fuzziness={}, prefix={}, {})", FieldVal, Term, Fuzziness, Prefix,
                     BoostString(BoostVal));
}

// DisjunctionQuery

Result<std::unique_ptr<search::Searcher>> DisjunctionQuery::Searcher(
    index::IndexReader& reader, const mapping::IndexMapping& m, SearcherOptions options) const {
  // options is copied for the children here and moved into the parent's searcher below, so the
  // children must be built first.
  TROVEL_ASSIGN_OR_RETURN(SearcherList children,
                          childSearchers(Disjuncts, queryStringMode_, reader, m, options));
  // This holds whatever Min is: an empty disjunction with Min 0 still matches nothing.
  if (children.empty())
    return searcher::NewMatchNoneSearcher(reader);
  return searcher::NewDisjunctionSearcher(reader, std::move(children), Min, std::move(options));
}

Result<nlohmann::ordered_json> DisjunctionQuery::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  TROVEL_ASSIGN_OR_RETURN(j["disjuncts"], listJSON(Disjuncts));
  putBoost(j, BoostVal);
  j["min"] = Min;
  return j;
}

std::string DisjunctionQuery::Describe() const {
  return fmt::format("disjunction(min={}, {}){}", Min, BoostString(BoostVal),
                     describeList(Disjuncts));
}

Status DisjunctionQuery::Validate() const {
  // Min is cut toward zero before it is compared: with two disjuncts 2.9 counts as 2 and passes,
  // while 3 fails.
  if (static_cast<double>(Disjuncts.size()) < static_cast<double>(static_cast<int64_t>(Min)))
    return Status::Error(
        "disjunction query has fewer than the minimum number of clauses to satisfy");
  for (const auto& q : Disjuncts) {
    // Children that are not validatable, such as term queries, are passed over; compound children
    // check their own in turn.
    if (const auto* v = dynamic_cast<const ValidatableQuery*>(q.get())) {
      TROVEL_RETURN_IF_ERROR(v->Validate());
    }
  }
  return Status();
}

// ConjunctionQuery

Result<std::unique_ptr<search::Searcher>> ConjunctionQuery::Searcher(
    index::IndexReader& reader, const mapping::IndexMapping& m, SearcherOptions options) const {
  // In query-string mode a match-none child is left out rather than making the whole conjunction
  // match nothing: with one term child beside it, the result is what that term matches.
  TROVEL_ASSIGN_OR_RETURN(SearcherList children,
                          childSearchers(Conjuncts, queryStringMode_, reader, m, options));
  if (children.empty())
    return searcher::NewMatchNoneSearcher(reader);
  return searcher::NewConjunctionSearcher(reader, std::move(children), std::move(options));
}

Result<nlohmann::ordered_json> ConjunctionQuery::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  TROVEL_ASSIGN_OR_RETURN(j["conjuncts"], listJSON(Conjuncts));
  putBoost(j, BoostVal);
  return j;
}

std::string ConjunctionQuery::Describe() const {
  return fmt::format("conjunction({}){}", BoostString(BoostVal), describeList(Conjuncts));
}

Status ConjunctionQuery::Validate() const {
  for (const auto& q : Conjuncts) {
    if (const auto* v = dynamic_cast<const ValidatableQuery*>(q.get())) {
      TROVEL_RETURN_IF_ERROR(v->Validate());
    }
  }
  return Status();
}

// MatchNoneQuery

Result<std::unique_ptr<search::Searcher>> MatchNoneQuery::Searcher(index::IndexReader& reader,
                                                                   const mapping::IndexMapping&,
                                                                   SearcherOptions) const {
  return searcher::NewMatchNoneSearcher(reader);
}

Result<nlohmann::ordered_json> MatchNoneQuery::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  putBoost(j, BoostVal);
  // ParseQuery looks for the presence of this key, so the empty object serves as the marker of the
  // kind.
  j["match_none"] = nlohmann::ordered_json::object();
  return j;
}

// MatchQuery

Result<std::unique_ptr<search::Searcher>> MatchQuery::Searcher(index::IndexReader& reader,
                                                               const mapping::IndexMapping& m,
                                                               SearcherOptions options) const {
  // The field has to be settled first, because the mapping picks the analyzer by it.
  std::string field = FieldVal.empty() ? m.DefaultSearchField() : FieldVal;
  std::string analyzerName = Analyzer.empty() ? m.AnalyzerNameForPath(field) : Analyzer;
  std::shared_ptr<const analysis::Analyzer> analyzer = m.AnalyzerNamed(analyzerName);
  if (analyzer == nullptr)
    return Status::Errorf("no analyzer named '{}' registered", analyzerName);

  // The analyzer works in place: give it a copy of the text.
  std::string text = Match;
  analysis::TokenStream tokens = analyzer->Analyze(std::span<char>(text.data(), text.size()));
  // Text that is empty or holds stop words alone ends here, before Operator is looked at, so an
  // unknown operator is no error for such text.
  if (tokens.empty())
    return searcher::NewMatchNoneSearcher(reader);

  double boost = BoostValue(BoostVal);
  // The default settings skip the query objects. An unknown operator does not qualify and goes on
  // to the error at the end.
  if (Operator == MatchQueryOperator::kOr && Fuzziness == 0) {
    // What the disjunction of one term query per token (at least one to match) would build,
    // without making the queries first.
    SearcherList children;
    children.reserve(tokens.size());
    for (const analysis::Token* tok : tokens) {
      Result<std::unique_ptr<search::Searcher>> s =
          searcher::NewTermSearcherBytes(reader, tok->TermView(), field, boost, options);
      // No disjunction owns these searchers yet, so they are closed here, as childSearchers does
      // for its own.
      if (!s) {
        for (auto& built : children) (void)built->Close();
        return s.status();
      }
      children.push_back(std::move(s).value());
    }
    return searcher::NewDisjunctionSearcher(reader, std::move(children), 1.0, std::move(options));
  }
  QueryList tqs;
  for (const analysis::Token* tok : tokens) {
    if (Fuzziness != 0) {
      auto fq = std::make_unique<FuzzyQuery>(std::string(tok->TermView()));
      fq->Fuzziness = Fuzziness;
      fq->Prefix = Prefix;
      fq->FieldVal = field;
      fq->BoostVal = boost;
      tqs.push_back(std::move(fq));
    } else {
      auto tq = std::make_unique<TermQuery>(std::string(tok->TermView()));
      tq->FieldVal = field;
      tq->BoostVal = boost;
      tqs.push_back(std::move(tq));
    }
  }

  // The "or" case is reached for fuzzy tokens alone, as the plain ones returned above.
  switch (Operator) {
    case MatchQueryOperator::kOr: {
      DisjunctionQuery q(std::move(tqs));
      q.SetMin(1.0);
      // The disjunction's Searcher does not read this boost, so it is not applied a second time on
      // top of the children's.
      q.BoostVal = boost;
      return q.Searcher(reader, m, std::move(options));
    }
    case MatchQueryOperator::kAnd: {
      ConjunctionQuery q(std::move(tqs));
      q.BoostVal = boost;
      return q.Searcher(reader, m, std::move(options));
    }
  }
  return Status::Errorf("unhandled operator {}", static_cast<int>(Operator));
}

Result<nlohmann::ordered_json> MatchQuery::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["match"] = Match;
  if (!FieldVal.empty())
    j["field"] = FieldVal;
  if (!Analyzer.empty())
    j["analyzer"] = Analyzer;
  putBoost(j, BoostVal);
  j["prefix_length"] = Prefix;
  j["fuzziness"] = Fuzziness;
  // Left out at its default, which ParseQuery keeps when the key is absent. A value outside the
  // enum passes this test and fails in the conversion.
  if (Operator != MatchQueryOperator::kOr) {
    TROVEL_ASSIGN_OR_RETURN(j["operator"], MatchQueryOperatorToJSON(Operator));
  }
  return j;
}

std::string MatchQuery::Describe() const {
  // The text is printed as a JSON string, so quotes in it come out escaped; with the replace
  // handler, bytes that are not valid UTF-8 are substituted, where the default handler would
  // throw.
  return fmt::format(
      "match({}:{}, analyzer={}, operator={}, fuzziness={}, prefix={}, {})", FieldVal,
      nlohmann::json(Match).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      Analyzer, static_cast<int>(Operator), Fuzziness, Prefix, BoostString(BoostVal));
}

}  // namespace trovel::search::query
