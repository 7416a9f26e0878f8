/*
 * Checks search requests and writes requests and results as JSON. SearchResult::ToJSON nests the
 * status, the request and each hit, and ToJSONString turns that tree into text. The JSON type
 * keeps insertion order, so the order of the assignments is the order of the keys in the output. A
 * query that cannot be written makes the request, and with it the whole result, return an error.
 */
#include "trovel/search_request.h"

namespace trovel {

namespace {

using Json = nlohmann::ordered_json;

Json stringsOrNull(const std::vector<std::string>& list) {
  if (list.empty())
    return nullptr;
  Json arr = Json::array();
  for (const std::string& s : list) arr.push_back(s);
  return arr;
}

}  // namespace

Json HighlightRequest::ToJSON() const {
  Json j = Json::object();
  j["style"] = Style.empty() ? Json(nullptr) : Json(Style);
  j["fields"] = stringsOrNull(Fields);
  return j;
}

Status FacetRequest::Validate() const {
  if (Field.empty())
    return Status::Error("facet field must be set");
  // Zero passes; only negative sizes are refused.
  if (Size < 0)
    return Status::Error("facet size must not be negative");
  return Status();
}

Json FacetRequest::ToJSON() const {
  Json j = Json::object();
  j["size"] = Size;
  j["field"] = Field;
  return j;
}

Status SearchRequest::Validate() const {
  if (Query != nullptr) {
    // Validation is optional for a query: one that does not implement ValidatableQuery passes
    // unchecked, as does a null query.
    if (const auto* v = dynamic_cast<const search::query::ValidatableQuery*>(Query.get())) {
      TROVEL_RETURN_IF_ERROR(v->Validate());
    }
  }
  if (!SearchAfter.empty() && !SearchBefore.empty())
    return Status::Error("cannot use search after and search before together");
  if (!SearchAfter.empty()) {
    if (From != 0)
      return Status::Error("cannot use search after with from !=0");
    // One value is needed per sort criterion: with the default order, which has one, a list of two
    // values is refused. With an empty sort order any non-empty list fails.
    if (SearchAfter.size() != Sort.size())
      return Status::Error("search after must have same size as sort order");
  }
  if (!SearchBefore.empty()) {
    if (From != 0)
      return Status::Error("cannot use search before with from !=0");
    if (SearchBefore.size() != Sort.size())
      return Status::Error("search before must have same size as sort order");
  }
  // The map is walked in name order, so with several bad facets the error is that of the first
  // name, though the text does not include it.
  for (const auto& [name, facet] : Facets) {
    TROVEL_RETURN_IF_ERROR(facet.Validate());
  }
  return Status();
}

Result<Json> SearchRequest::ToJSON() const {
  Json j = Json::object();
  if (Query != nullptr) {
    TROVEL_ASSIGN_OR_RETURN(j["query"], Query->ToJSON());
  } else {
    // Written even without a query, so the key is present and stays first.
    j["query"] = nullptr;
  }
  j["size"] = Size;
  j["from"] = From;
  j["highlight"] = Highlight ? Highlight->ToJSON() : Json(nullptr);
  j["fields"] = stringsOrNull(Fields);
  if (Facets.empty()) {
    j["facets"] = nullptr;
  } else {
    Json f = Json::object();
    for (const auto& [name, facet] : Facets) f[name] = facet.ToJSON();
    j["facets"] = std::move(f);
  }
  j["explain"] = Explain;
  j["sort"] = Sort.ToJSON();
  j["includeLocations"] = IncludeLocations;
  if (!Score.empty())
    j["score"] = Score;
  j["search_after"] = stringsOrNull(SearchAfter);
  j["search_before"] = stringsOrNull(SearchBefore);
  return j;
}

Json SearchStatus::ToJSON() const {
  Json j = Json::object();
  j["total"] = Total;
  j["failed"] = Failed;
  j["successful"] = Successful;
  if (!Errors.empty()) {
    Json e = Json::object();
    for (const auto& [name, text] : Errors) e[name] = text;
    j["errors"] = std::move(e);
  }
  return j;
}

Result<Json> SearchResult::ToJSON() const {
  Json j = Json::object();
  j["status"] = Status.ToJSON();
  TROVEL_ASSIGN_OR_RETURN(j["request"], Request.ToJSON());
  Json hits = Json::array();
  for (const search::DocumentMatch& hit : Hits) hits.push_back(hit.ToJSON());
  j["hits"] = std::move(hits);
  j["total_hits"] = Total;
  j["max_score"] = MaxScore;
  // A plain count of nanoseconds: one millisecond is written as 1000000.
  j["took"] = static_cast<int64_t>(Took.count());
  j["facets"] = nullptr;
  return j;
}

Result<std::string> SearchResult::ToJSONString() const {
  TROVEL_ASSIGN_OR_RETURN(Json j, ToJSON());
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace trovel
