// The query model: small descriptions of what to look for, each turning itself, for one index
// snapshot and one mapping, into a searcher tree. Queries are immutable once built and may be
// read (Searcher, ToJSON, Describe) by many threads at once.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/status.h"
#include "trovel/index/index_reader.h"
#include "trovel/mapping/index_mapping.h"
#include "trovel/search/search.h"

namespace trovel::search::query {

using search::SearcherOptions;

// A query's boost. Unset (an empty optional) counts as 1.0.
using Boost = double;
inline double BoostValue(const std::optional<Boost>& b) { return b ? *b : 1.0; }
// "boost unspecified", or the number with six decimals.
std::string BoostString(const std::optional<Boost>& b);

class Query {
 public:
  virtual ~Query() = default;

  // The searcher tree of this query over `reader` (which must outlive it). On failure nothing
  // opened is left open.
  virtual Result<std::unique_ptr<search::Searcher>> Searcher(index::IndexReader& reader,
                                                             const mapping::IndexMapping& m,
                                                             SearcherOptions options) const = 0;
  // The JSON form, as ParseQuery reads it back.
  virtual Result<nlohmann::ordered_json> ToJSON() const = 0;
  // One line for tests and logs.
  virtual std::string Describe() const = 0;
  virtual std::unique_ptr<Query> Clone() const = 0;
};

// Optional faces a query may also have (found with dynamic_cast).
class BoostableQuery {
 public:
  virtual ~BoostableQuery() = default;
  virtual void SetBoost(double b) = 0;
  virtual double Boost() const = 0;
};
class FieldableQuery {
 public:
  virtual ~FieldableQuery() = default;
  virtual std::string Field() const = 0;
  virtual void SetField(std::string f) = 0;
};
class ValidatableQuery {
 public:
  virtual ~ValidatableQuery() = default;
  virtual Status Validate() const = 0;
};

// Reads any query of this package from its JSON form: an object with "match", "term" (with
// "fuzziness": a fuzzy query), "disjuncts", "conjuncts", "lenient" or "match_none".
Result<std::unique_ptr<Query>> ParseQuery(const nlohmann::json& j);

}  // namespace trovel::search::query
