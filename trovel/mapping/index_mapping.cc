/*
 * Chooses the analyzer name for a field path, looks components up by name, checks that a mapping's
 * names resolve, and writes the mapping as JSON. Choosing a name reads only the mapping tree; the
 * lookups by name and Validate go to the component cache, which each mapping owns. A failed lookup
 * becomes a log line and a null pointer, while Validate returns the error itself, so call Validate
 * once the mapping is built to learn why a name does not resolve.
 */
#include "trovel/mapping/index_mapping.h"

#include <utility>

namespace trovel::mapping {

namespace {

// A function-local static is built on first use, with the language's thread-safe initialization,
// so the log is ready whichever thread or static initializer writes first.
Logger& packageLog() {
  static Logger log("trovel mapping ");
  return log;
}

// Parsing runs with exceptions off: text it could not read would give a discarded value instead of
// a throw.
nlohmann::ordered_json toOrdered(const ConfigMap& config) {
  // ConfigMap keeps its keys sorted; the text round trip keeps them so, and cannot fail on a
  // value that was itself parsed or built as JSON.
  return nlohmann::ordered_json::parse(
      config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, false);
}

}  // namespace

void SetLogSink(LogSink sink) { packageLog().SetSink(std::move(sink)); }

void logLine(std::string_view message) { packageLog().Write(message); }

// Sections come out in the order of the calls to add, and the names within a section in the map's
// sorted order.
nlohmann::ordered_json customAnalysis::ToJSON() const {
  nlohmann::ordered_json rv = nlohmann::ordered_json::object();
  auto add = [&rv](const char* key, const std::map<std::string, ConfigMap, std::less<>>& m) {
    if (m.empty())
      return;
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    for (const auto& [name, config] : m) obj[name] = toOrdered(config);
    rv[key] = std::move(obj);
  };
  add("char_filters", CharFilters);
  add("tokenizers", Tokenizers);
  add("token_maps", TokenMaps);
  add("token_filters", TokenFilters);
  add("analyzers", Analyzers);
  add("date_time_parsers", DateTimeParsers);
  return rv;
}

IndexMappingImpl::IndexMappingImpl() : cache_(registry::NewCache()) {}

std::unique_ptr<IndexMappingImpl> NewIndexMapping() { return std::make_unique<IndexMappingImpl>(); }

Status IndexMappingImpl::Validate() const {
  auto analyzer = cache_->AnalyzerNamed(DefaultAnalyzer);
  if (!analyzer.ok())
    return analyzer.status();
  auto parser = cache_->DateTimeParserNamed(DefaultDateTimeParser);
  if (!parser.ok())
    return parser.status();
  TROVEL_RETURN_IF_ERROR(DefaultMapping.Validate(*cache_));
  // Type mappings are checked in name order, and an error is passed on without the name of the
  // type it came from.
  for (const auto& [name, mapping] : TypeMapping) {
    TROVEL_RETURN_IF_ERROR(mapping.Validate(*cache_));
  }
  return Status();
}

// Returns a name without resolving it, so the result may name an analyzer that cannot be built.
// Type mappings are tried in name order and the document's type plays no part: if "article" and
// "quote" both give "title" an analyzer, the one from "article" is returned.
std::string IndexMappingImpl::AnalyzerNameForPath(std::string_view path) const {
  for (const auto& [name, mapping] : TypeMapping) {
    const FieldMapping* fm = mapping.fieldDescribingPath(path);
    if (fm != nullptr && !fm->Analyzer.empty())
      return fm->Analyzer;
  }
  if (const DocumentMapping* dm = DefaultMapping.documentMappingForPath(path)) {
    // Only the first field mapping counts here; an analyzer named by a second one at the same path
    // is passed over.
    if (!dm->Fields.empty() && !dm->Fields.front().Analyzer.empty())
      return dm->Fields.front().Analyzer;
  }
  // Split only for type mappings: most indexes have none, and this runs for every query.
  if (!TypeMapping.empty()) {
    std::vector<std::string_view> elements = decodePath(path);
    for (const auto& [name, mapping] : TypeMapping) {
      std::string rv = mapping.defaultAnalyzerName(elements);
      if (!rv.empty())
        return rv;
    }
  }
  return DefaultAnalyzer;
}

std::shared_ptr<const analysis::Analyzer> IndexMappingImpl::AnalyzerNamed(
    std::string_view name) const {
  auto analyzer = cache_->AnalyzerNamed(name);
  if (!analyzer.ok()) {
    logf("error using analyzer named: {}", name);
    return nullptr;
  }
  return *analyzer;
}

std::shared_ptr<const analysis::TokenMap> IndexMappingImpl::TokenMapNamed(
    std::string_view name) const {
  auto tokens = cache_->TokenMapNamed(name);
  if (!tokens.ok()) {
    logf("error using token map named: {}", name);
    return nullptr;
  }
  return *tokens;
}

std::shared_ptr<const analysis::DateTimeParser> IndexMappingImpl::DateTimeParserNamed(
    std::string_view name) const {
  // Rebinding the view to the member means that a failure below logs the default parser's name
  // rather than an empty one.
  if (name.empty())
    name = DefaultDateTimeParser;
  auto parser = cache_->DateTimeParserNamed(name);
  if (!parser.ok()) {
    logf("error using datetime parser named: {}", name);
    return nullptr;
  }
  return *parser;
}

void IndexMappingImpl::AddDocumentMapping(std::string typeName, DocumentMapping mapping) {
  TypeMapping.insert_or_assign(std::move(typeName), std::move(mapping));
}

nlohmann::ordered_json IndexMappingImpl::ToJSON() const {
  nlohmann::ordered_json rv = nlohmann::ordered_json::object();
  if (!TypeMapping.empty()) {
    nlohmann::ordered_json types = nlohmann::ordered_json::object();
    for (const auto& [name, mapping] : TypeMapping) types[name] = mapping.ToJSON();
    rv["types"] = std::move(types);
  }
  rv["default_mapping"] = DefaultMapping.ToJSON();
  rv["type_field"] = TypeField;
  rv["default_type"] = DefaultType;
  rv["default_analyzer"] = DefaultAnalyzer;
  rv["default_datetime_parser"] = DefaultDateTimeParser;
  rv["default_field"] = DefaultField;
  rv["store_dynamic"] = StoreDynamic;
  rv["index_dynamic"] = IndexDynamic;
  if (DocValuesDynamic)
    rv["docvalues_dynamic"] = true;
  rv["analysis"] = CustomAnalysis.ToJSON();
  return rv;
}

std::string IndexMappingImpl::ToJSONString() const {
  return ToJSON().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace trovel::mapping
