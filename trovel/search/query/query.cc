/*
 * Builds a tree of queries from JSON. ParseQuery picks the kind by the first of its known keys
 * that the object contains, then fills a default-made query member by member; lists of sub-queries
 * go through parseList, which calls ParseQuery again for each element. The first error ends the
 * whole parse and is returned as a Status. The result is not validated here, and keys that the
 * chosen kind does not use are ignored.
 */
#include "trovel/search/query/query.h"

#include "trovel/search/query/lenient_query.h"
#include "trovel/search/query/queries.h"

namespace trovel::search::query {

namespace {

// Reads the optional member `key` of `j` into `out`; a wrong type is an error.
template <typename T>
Status readOptional(const nlohmann::json& j, const char* key, T& out) {
  // An absent or null member leaves out untouched, so the query keeps its default, such as a
  // Fuzziness of 1 in a fuzzy query.
  auto it = j.find(key);
  if (it == j.end() || it->is_null())
    return Status();
  // get throws on a type it cannot convert, and this turns that into a Status. Numbers do convert:
  // 1.7 read into an int gives 1.
  try {
    out = it->get<T>();
  } catch (const nlohmann::json::exception&) {
    return Status::Errorf("query key \"{}\" has the wrong type: {}", key,
                          it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return Status();
}

Status readBoost(const nlohmann::json& j, std::optional<Boost>& out) {
  auto it = j.find("boost");
  if (it == j.end() || it->is_null())
    return Status();
  if (!it->is_number())
    return Status::Error("query key \"boost\" has the wrong type");
  out = it->get<double>();
  return Status();
}

Result<QueryList> parseList(const nlohmann::json& j, const char* key) {
  // at throws when the key is absent, so callers check contains first. A null value is an error
  // here, while an empty list is accepted.
  const nlohmann::json& list = j.at(key);
  if (!list.is_array())
    return Status::Errorf("query key \"{}\" must be a list", key);
  QueryList out;
  for (const nlohmann::json& e : list) {
    TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<Query> q, ParseQuery(e));
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<Query>> ParseQuery(const nlohmann::json& j) {
  if (!j.is_object())
    return Status::Error("a query must be a JSON object");
  // The order of these tests decides when several keys are present: {"match":"x","term":"y"} is a
  // match query and the term is ignored. A null value counts as present and gives an empty text.
  if (j.contains("match")) {
    auto q = std::make_unique<MatchQuery>();
    TROVEL_RETURN_IF_ERROR(readOptional(j, "match", q->Match));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "field", q->FieldVal));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "analyzer", q->Analyzer));
    TROVEL_RETURN_IF_ERROR(readBoost(j, q->BoostVal));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "prefix_length", q->Prefix));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "fuzziness", q->Fuzziness));
    if (auto it = j.find("operator"); it != j.end() && !it->is_null()) {
      TROVEL_ASSIGN_OR_RETURN(q->Operator, MatchQueryOperatorFromJSON(*it));
    }
    return std::unique_ptr<Query>(std::move(q));
  }
  if (j.contains("term")) {
    // The fuzziness key is what marks a fuzzy query, even when null; without it a prefix_length
    // beside the term is ignored.
    if (j.contains("fuzziness")) {
      auto q = std::make_unique<FuzzyQuery>();
      TROVEL_RETURN_IF_ERROR(readOptional(j, "term", q->Term));
      TROVEL_RETURN_IF_ERROR(readOptional(j, "prefix_length", q->Prefix));
      TROVEL_RETURN_IF_ERROR(readOptional(j, "fuzziness", q->Fuzziness));
      TROVEL_RETURN_IF_ERROR(readOptional(j, "field", q->FieldVal));
      TROVEL_RETURN_IF_ERROR(readBoost(j, q->BoostVal));
      return std::unique_ptr<Query>(std::move(q));
    }
    auto q = std::make_unique<TermQuery>();
    TROVEL_RETURN_IF_ERROR(readOptional(j, "term", q->Term));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "field", q->FieldVal));
    TROVEL_RETURN_IF_ERROR(readBoost(j, q->BoostVal));
    return std::unique_ptr<Query>(std::move(q));
  }
  if (j.contains("disjuncts")) {
    auto q = std::make_unique<DisjunctionQuery>();
    TROVEL_ASSIGN_OR_RETURN(q->Disjuncts, parseList(j, "disjuncts"));
    TROVEL_RETURN_IF_ERROR(readBoost(j, q->BoostVal));
    // An absent min stays 0, and a min above the number of disjuncts is accepted here; Validate is
    // what reports it.
    TROVEL_RETURN_IF_ERROR(readOptional(j, "min", q->Min));
    return std::unique_ptr<Query>(std::move(q));
  }
  if (j.contains("conjuncts")) {
    auto q = std::make_unique<ConjunctionQuery>();
    TROVEL_ASSIGN_OR_RETURN(q->Conjuncts, parseList(j, "conjuncts"));
    TROVEL_RETURN_IF_ERROR(readBoost(j, q->BoostVal));
    return std::unique_ptr<Query>(std::move(q));
  }
  // No boost is read for this kind.
  if (j.contains("lenient")) {
    auto q = std::make_unique<LenientQuery>();
    TROVEL_RETURN_IF_ERROR(readOptional(j, "lenient", q->Text));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "exact_field", q->ExactField));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "folded_field", q->FoldedField));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "exact_analyzer", q->ExactAnalyzer));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "folded_analyzer", q->FoldedAnalyzer));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "stop_words", q->StopWords));
    TROVEL_RETURN_IF_ERROR(readOptional(j, "folded_stop_words", q->FoldedStopWords));
    return std::unique_ptr<Query>(std::move(q));
  }
  // The value of match_none is not looked at, just its presence.
  if (j.contains("match_none")) {
    auto q = std::make_unique<MatchNoneQuery>();
    TROVEL_RETURN_IF_ERROR(readBoost(j, q->BoostVal));
    return std::unique_ptr<Query>(std::move(q));
  }
  return Status::Error("unknown query type");
}

}  // namespace trovel::search::query
