// The index mapping: per-type document mappings, the defaults (analyzer, date-time parser,
// search field, type field) and the component cache analyzers and parsers are built in. It also
// maps application values onto documents (see walk.cc).
#pragma once

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/logger.h"
#include "trovel/base/status.h"
#include "trovel/document/document.h"
#include "trovel/mapping/document_mapping.h"
#include "trovel/mapping/field_mapping.h"
#include "trovel/mapping/value.h"
#include "trovel/registry/cache.h"

namespace trovel::mapping {

// Package settings, read when a mapping is created. Set them (if at all) on the start-up thread
// before any mapping exists; they are not changed at run time.
inline bool IndexDynamic = true;
inline bool StoreDynamic = true;
inline bool DocValuesDynamic = true;

// The package log: each line is prefixed "trovel mapping " and given to the sink, which by
// default discards it. The sink is called under a lock, from any thread.
using trovel::LogSink;
void SetLogSink(LogSink sink);
void logLine(std::string_view message);
template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// What the query model and the engine facade need of a mapping. Implementations are read by many
// threads at once after they are built.
class IndexMapping {
 public:
  virtual ~IndexMapping() = default;

  // Fills `doc` with the fields of `value`. Never fails; the Status is always ok.
  virtual Status MapDocument(document::Document& doc, const Value& value) const = 0;
  // The first problem of the mapping, or ok.
  virtual Status Validate() const = 0;
  // The field a query without field searches.
  virtual std::string DefaultSearchField() const = 0;
  // The analyzer name for a dotted field path; always a name.
  virtual std::string AnalyzerNameForPath(std::string_view path) const = 0;
  // The same, under the name the facade uses.
  std::string FieldAnalyzer(std::string_view path) const { return AnalyzerNameForPath(path); }
  // The named analyzer, or null when it cannot be built (logged).
  virtual std::shared_ptr<const analysis::Analyzer> AnalyzerNamed(std::string_view name) const = 0;
  // The named date-time parser (empty: the default), or null when it cannot be built (logged).
  virtual std::shared_ptr<const analysis::DateTimeParser> DateTimeParserNamed(
      std::string_view name) const = 0;
  // The named token map (a stop-word list), or null when it cannot be built (logged).
  virtual std::shared_ptr<const analysis::TokenMap> TokenMapNamed(std::string_view name) const = 0;
};

// Component definitions read with a mapping (a mapping read from JSON would fill them; nothing in
// this program does). Each maps a component name to its configuration.
struct customAnalysis {
  std::map<std::string, ConfigMap, std::less<>> CharFilters;
  std::map<std::string, ConfigMap, std::less<>> Tokenizers;
  std::map<std::string, ConfigMap, std::less<>> TokenMaps;
  std::map<std::string, ConfigMap, std::less<>> TokenFilters;
  std::map<std::string, ConfigMap, std::less<>> Analyzers;
  std::map<std::string, ConfigMap, std::less<>> DateTimeParsers;

  // "char_filters", "tokenizers", "token_maps", "token_filters", "analyzers",
  // "date_time_parsers", each left out when empty.
  nlohmann::ordered_json ToJSON() const;
};

// The index mapping. Built and changed on one thread; afterwards read by many threads, only its
// cache changing (under the cache's own locks). Neither copyable nor movable: hold it by pointer.
class IndexMappingImpl final : public IndexMapping {
 public:
  // Prefer NewIndexMapping.
  IndexMappingImpl();
  IndexMappingImpl(const IndexMappingImpl&) = delete;
  IndexMappingImpl& operator=(const IndexMappingImpl&) = delete;

  Status MapDocument(document::Document& doc, const Value& value) const override;
  // Resolves DefaultAnalyzer, then DefaultDateTimeParser, then validates DefaultMapping and every
  // type mapping; returns the first error.
  Status Validate() const override;
  std::string DefaultSearchField() const override { return DefaultField; }
  // An explicit field mapping of a type mapping that names an analyzer; else the first field
  // mapping of the default mapping at exactly the path; else a default analyzer met along the
  // path in a type mapping; else DefaultAnalyzer.
  std::string AnalyzerNameForPath(std::string_view path) const override;
  // Logs "error using analyzer named: <name>" and returns null when it cannot be built.
  std::shared_ptr<const analysis::Analyzer> AnalyzerNamed(std::string_view name) const override;
  // Empty name: DefaultDateTimeParser. Logs "error using datetime parser named: <name>" and
  // returns null when it cannot be built.
  std::shared_ptr<const analysis::DateTimeParser> DateTimeParserNamed(
      std::string_view name) const override;
  // Logs "error using token map named: <name>" and returns null when it cannot be built.
  std::shared_ptr<const analysis::TokenMap> TokenMapNamed(std::string_view name) const override;

  // Adds (or replaces) the document mapping of a type.
  void AddDocumentMapping(std::string typeName, DocumentMapping mapping);

  // The JSON form, keys in this order: "types" (left out when empty), "default_mapping",
  // "type_field", "default_type", "default_analyzer", "default_datetime_parser",
  // "default_field", "store_dynamic", "index_dynamic", "docvalues_dynamic" (left out when
  // false), "analysis" (always written, {} when nothing is defined).
  nlohmann::ordered_json ToJSON() const;
  // ToJSON as compact text; invalid UTF-8 in names is replaced, never thrown.
  std::string ToJSONString() const;

  registry::Cache& cache() const { return *cache_; }

  std::map<std::string, DocumentMapping, std::less<>> TypeMapping;
  DocumentMapping DefaultMapping;
  std::string TypeField = "_type";
  std::string DefaultType = "_default";
  std::string DefaultAnalyzer = "standard";
  std::string DefaultDateTimeParser = "dateTimeOptional";
  std::string DefaultField = "_all";
  bool StoreDynamic = mapping::StoreDynamic;
  bool IndexDynamic = mapping::IndexDynamic;
  bool DocValuesDynamic = mapping::DocValuesDynamic;
  customAnalysis CustomAnalysis;

 private:
  std::unique_ptr<registry::Cache> cache_;
};

// A mapping with every default: an enabled, dynamic default mapping, analyzer "standard",
// parser "dateTimeOptional", search field "_all", type field "_type", default type "_default".
std::unique_ptr<IndexMappingImpl> NewIndexMapping();

// The walk (walk.cc) follows lists and records at most this deep; values nested deeper are
// skipped, so hostile input cannot exhaust the stack.
inline constexpr int kMaxWalkDepth = 1000;

// The value found by following each element of the dotted `path` from `value`: a string-keyed
// map's entry, a reference's target (then again), a record's exported field of exactly that
// name. Null as soon as a step finds nothing. The result points into `value`.
const Value* lookupPropertyPath(const Value& value, std::string_view path);

}  // namespace trovel::mapping
