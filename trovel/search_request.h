// What a search asks for and what it gives back, with their JSON forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "trovel/base/status.h"
#include "trovel/search/document_match.h"
#include "trovel/search/query/query.h"
#include "trovel/search/sort.h"

namespace trovel {

// Highlighting of the named fields (all stored fields when empty) in a style (empty: the
// configuration's default highlighter).
struct HighlightRequest {
  std::string Style;
  std::vector<std::string> Fields;

  // {"style" (null when empty), "fields" (null when empty)}.
  nlohmann::ordered_json ToJSON() const;
};

// Counts of the terms of one field; no program here asks for facets.
struct FacetRequest {
  int Size = 0;
  std::string Field;

  // Errors: "facet field must be set", "facet size must not be negative".
  Status Validate() const;
  // {"size", "field"}.
  nlohmann::ordered_json ToJSON() const;
};

// A search: the query, the page of hits (Size hits after skipping the From best) and what each
// hit carries. A plain record; the query is shared and never changed, so copies are cheap and a
// request may be searched by many threads at once.
struct SearchRequest {
  std::shared_ptr<const search::query::Query> Query;
  int Size = 10;
  int From = 0;
  std::optional<HighlightRequest> Highlight;
  std::vector<std::string> Fields;
  std::map<std::string, FacetRequest> Facets;
  bool Explain = false;
  search::SortOrder Sort = search::SortOrder::ScoreDescending();
  bool IncludeLocations = false;
  // "none" switches scoring off.
  std::string Score;
  std::vector<std::string> SearchAfter;
  std::vector<std::string> SearchBefore;

  // Checks what a search would not: the query, when it validates itself; search-after and
  // search-before not together, neither with From != 0, each as long as the sort order; then
  // every facet request. The first problem is returned.
  Status Validate() const;

  // Keys in this order: "query", "size", "from", "highlight", "fields", "facets", "explain",
  // "sort", "includeLocations", "score" (left out when empty), "search_after",
  // "search_before"; empty lists, maps and an absent highlight are null. Fails only when the
  // query cannot be written.
  Result<nlohmann::ordered_json> ToJSON() const;
};

// The outcome per index of a search (one index here).
struct SearchStatus {
  int Total = 0;
  int Failed = 0;
  int Successful = 0;
  // Index name to error text.
  std::map<std::string, std::string> Errors;

  // {"total", "failed", "successful", "errors" (left out when empty)}.
  nlohmann::ordered_json ToJSON() const;
};

// What a search gives back. Owns its hits: they no longer depend on the collector, its hit pool
// or the index reader of the search.
struct SearchResult {
  SearchStatus Status;
  SearchRequest Request;
  // Best first.
  std::vector<search::DocumentMatch> Hits;
  // Number of matching documents.
  uint64_t Total = 0;
  double MaxScore = 0;
  std::chrono::nanoseconds Took{0};
  // Facet results; none unless facets were asked for (never here), written as null.

  // Keys in this order: "status", "request", "hits", "total_hits", "max_score", "took" (in
  // nanoseconds), "facets". Floats are written so that they read back to the same value. Fails
  // only when the request's query cannot be written.
  Result<nlohmann::ordered_json> ToJSON() const;
  // ToJSON as one compact line (invalid UTF-8 replaced, never thrown).
  Result<std::string> ToJSONString() const;
};

}  // namespace trovel
