// How a document of one type becomes fields: its properties (nested mappings by name), the field
// mappings of a property, and whether unmapped values are taken dynamically.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/base/status.h"
#include "trovel/mapping/field_mapping.h"
#include "trovel/registry/cache.h"

namespace trovel::mapping {

// Paths are property names joined with "."; they are split at every ".", so the empty path is
// one empty element.
std::vector<std::string_view> decodePath(std::string_view path);

// The element of `path` that begins at byte `start`, and where the next one begins (past the end
// after the last): decodePath one element at a time, for walks that allocate nothing.
// REQUIRES: start <= path.size()
inline std::pair<std::string_view, size_t> pathElementAt(std::string_view path, size_t start) {
  const size_t dot = path.find('.', start);
  if (dot == std::string_view::npos)
    return {path.substr(start), path.size() + 1};
  return {path.substr(start, dot - start), dot + 1};
}

// A plain record of the mapping tree; read by many threads once the mapping is built.
struct DocumentMapping {
  bool Enabled = true;
  bool Dynamic = true;
  std::map<std::string, DocumentMapping, std::less<>> Properties;
  std::vector<FieldMapping> Fields;
  std::string DefaultAnalyzer;
  // The tag key record fields are named under; empty means "json".
  std::string StructTagKey;

  // A non-empty DefaultAnalyzer must resolve; every property is validated in turn; each field
  // mapping's non-empty Analyzer and DateFormat must resolve, and its Type must be one of
  // "text", "number", "datetime", "boolean", "geopoint", else "unknown field type: '<type>'".
  // The first error is returned.
  Status Validate(registry::Cache& cache) const;

  // The mapping reached by following Properties for every element of `path`; null as soon as an
  // element is not a property.
  const DocumentMapping* documentMappingForPath(std::string_view path) const;
  // The same walk, stopping at the first element that is not a property and returning the
  // mapping reached so far (this one when the first element fails).
  const DocumentMapping& closestDocMapping(std::string_view path) const;
  // The field mapping describing `path`: with two or more elements, the property named by the
  // first is searched for the rest (none: null); with one element e, the first field mapping of
  // property e whose Name is empty or e, else the first field mapping named e of any other
  // property.
  const FieldMapping* fieldDescribingPath(std::string_view path) const;
  // The last non-empty DefaultAnalyzer met walking `path` through Properties from here (this
  // mapping's own not consulted), stopping at the first missing property; empty when none.
  std::string defaultAnalyzerName(std::span<const std::string_view> path) const;

  // Adds (or replaces) the mapping of `property`.
  DocumentMapping& AddSubDocumentMapping(std::string property, DocumentMapping mapping);
  // Appends field mappings to the mapping of `property`, creating a dynamic one when absent.
  DocumentMapping& AddFieldMappingsAt(std::string property, std::vector<FieldMapping> fields);
  DocumentMapping& AddFieldMapping(FieldMapping field);

  // The JSON form: "enabled", "dynamic", then "properties", "fields", "default_analyzer",
  // "struct_tag_key", each left out when empty.
  nlohmann::ordered_json ToJSON() const;
};

// Enabled and dynamic.
DocumentMapping NewDocumentMapping();
// Enabled, not dynamic: only what is mapped explicitly is indexed.
DocumentMapping NewDocumentStaticMapping();
// Not enabled: the values below it are skipped.
DocumentMapping NewDocumentDisabledMapping();

}  // namespace trovel::mapping
