/*
 * Works on a tree of mappings, one level per path element, and finds the part that applies to a
 * document path such as a.b. The lookups walk down through Properties and differ in what they do
 * at an element without a mapping: give null, stop at the last mapping found, or keep the last
 * analyzer seen. The Add methods change the tree in place, so pointers and references from earlier
 * lookups may not survive them.
 */
#include "trovel/mapping/document_mapping.h"

#include <utility>

namespace trovel::mapping {

std::vector<std::string_view> decodePath(std::string_view path) {
  std::vector<std::string_view> rv;
  // The <= lets an empty path run once; the loop ends when the next position lies beyond the
  // path's size.
  for (size_t start = 0; start <= path.size();) {
    auto [element, next] = pathElementAt(path, start);
    rv.push_back(element);
    start = next;
  }
  return rv;
}

// Checks this level's analyzer, then the nested mappings by recursion, then this level's fields,
// and returns the first error. Enabled is not consulted, so a disabled mapping must be valid too.
Status DocumentMapping::Validate(registry::Cache& cache) const {
  if (!DefaultAnalyzer.empty()) {
    auto analyzer = cache.AnalyzerNamed(DefaultAnalyzer);
    if (!analyzer.ok())
      return analyzer.status();
  }
  for (const auto& [name, property] : Properties) {
    TROVEL_RETURN_IF_ERROR(property.Validate(cache));
  }
  for (const FieldMapping& field : Fields) {
    if (!field.Analyzer.empty()) {
      auto analyzer = cache.AnalyzerNamed(field.Analyzer);
      if (!analyzer.ok())
        return analyzer.status();
    }
    if (!field.DateFormat.empty()) {
      auto parser = cache.DateTimeParserNamed(field.DateFormat);
      if (!parser.ok())
        return parser.status();
    }
    if (field.Type != "text" && field.Type != "number" && field.Type != "datetime" &&
        field.Type != "boolean" && field.Type != "geopoint")
      return Status::Errorf("unknown field type: '{}'", field.Type);
  }
  return Status();
}

const DocumentMapping* DocumentMapping::documentMappingForPath(std::string_view path) const {
  const DocumentMapping* current = this;
  for (size_t start = 0; start <= path.size();) {
    auto [element, next] = pathElementAt(path, start);
    auto it = current->Properties.find(element);
    if (it == current->Properties.end())
      return nullptr;
    current = &it->second;
    start = next;
  }
  return current;
}

// Has no failing case: with only a.b mapped, a.b.c gives the mapping of b and x.y gives this
// mapping itself, where documentMappingForPath gives null for both.
const DocumentMapping& DocumentMapping::closestDocMapping(std::string_view path) const {
  const DocumentMapping* current = this;
  for (size_t start = 0; start <= path.size();) {
    auto [element, next] = pathElementAt(path, start);
    auto it = current->Properties.find(element);
    if (it == current->Properties.end())
      break;
    current = &it->second;
    start = next;
  }
  return *current;
}

const FieldMapping* DocumentMapping::fieldDescribingPath(std::string_view path) const {
  size_t dot = path.find('.');
  if (dot != std::string_view::npos) {
    auto it = Properties.find(path.substr(0, dot));
    if (it == Properties.end())
      return nullptr;
    return it->second.fieldDescribingPath(path.substr(dot + 1));
  }
  if (auto it = Properties.find(path); it != Properties.end()) {
    for (const FieldMapping& field : it->second.Fields) {
      if (field.Name.empty() || field.Name == path)
        return &field;
    }
  }
  // A field may have another name than its property: with a field named title_en under title, the
  // path title_en matches no property and is found here. Just the properties of this level are
  // searched, not those nested in them.
  for (const auto& [name, property] : Properties) {
    if (name == path)
      continue;
    for (const FieldMapping& field : property.Fields) {
      if (field.Name == path)
        return &field;
    }
  }
  return nullptr;
}

// Returns the deepest analyzer set along the path, or an empty string if there is none. With "en"
// on a, nothing on b and c unmapped, the path a, b, c gives "en". This mapping's own
// DefaultAnalyzer is not looked at.
std::string DocumentMapping::defaultAnalyzerName(std::span<const std::string_view> path) const {
  const DocumentMapping* current = this;
  std::string rv;
  for (std::string_view element : path) {
    auto it = current->Properties.find(element);
    if (it == current->Properties.end())
      break;
    current = &it->second;
    if (!current->DefaultAnalyzer.empty())
      rv = current->DefaultAnalyzer;
  }
  return rv;
}

DocumentMapping& DocumentMapping::AddSubDocumentMapping(std::string property,
                                                        DocumentMapping mapping) {
  Properties.insert_or_assign(std::move(property), std::move(mapping));
  return *this;
}

DocumentMapping& DocumentMapping::AddFieldMappingsAt(std::string property,
                                                     std::vector<FieldMapping> fields) {
  // try_emplace keeps an existing mapping, so the fields join those already there, whereas
  // AddSubDocumentMapping replaces the whole mapping.
  auto [it, inserted] = Properties.try_emplace(std::move(property), NewDocumentMapping());
  for (FieldMapping& f : fields) it->second.Fields.push_back(std::move(f));
  return *this;
}

DocumentMapping& DocumentMapping::AddFieldMapping(FieldMapping field) {
  Fields.push_back(std::move(field));
  return *this;
}

nlohmann::ordered_json DocumentMapping::ToJSON() const {
  nlohmann::ordered_json rv = nlohmann::ordered_json::object();
  rv["enabled"] = Enabled;
  rv["dynamic"] = Dynamic;
  if (!Properties.empty()) {
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    for (const auto& [name, property] : Properties) props[name] = property.ToJSON();
    rv["properties"] = std::move(props);
  }
  if (!Fields.empty()) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const FieldMapping& f : Fields) fields.push_back(f.ToJSON());
    rv["fields"] = std::move(fields);
  }
  if (!DefaultAnalyzer.empty())
    rv["default_analyzer"] = DefaultAnalyzer;
  if (!StructTagKey.empty())
    rv["struct_tag_key"] = StructTagKey;
  return rv;
}

DocumentMapping NewDocumentMapping() { return DocumentMapping{}; }

DocumentMapping NewDocumentStaticMapping() {
  DocumentMapping rv;
  rv.Dynamic = false;
  return rv;
}

DocumentMapping NewDocumentDisabledMapping() {
  DocumentMapping rv;
  rv.Enabled = false;
  rv.Dynamic = false;
  return rv;
}

}  // namespace trovel::mapping
