/*
 * Turns field mapping records into indexing options and JSON, and builds the ready-made explicit
 * ones. The public constructors share one helper and differ only in type name and term vectors;
 * name, analyzer and date format stay empty, so the defaults apply until a caller sets them.
 */
#include "trovel/mapping/field_mapping.h"

namespace trovel::mapping {

// Each true flag adds its option to the set: NewNumericFieldMapping() yields indexed, stored and
// doc values, without term vectors.
document::IndexingOptions FieldMapping::Options() const {
  document::IndexingOptions rv;
  if (Index)
    rv |= document::OptionIndexed;
  if (Store)
    rv |= document::OptionStore;
  if (IncludeTermVectors)
    rv |= document::OptionTermVectors;
  if (DocValues)
    rv |= document::OptionDocValues;
  return rv;
}

// ordered_json keeps insertion order, so the order of the calls below is the key order in the
// output.
nlohmann::ordered_json FieldMapping::ToJSON() const {
  nlohmann::ordered_json rv = nlohmann::ordered_json::object();
  auto text = [&rv](const char* key, const std::string& v) {
    if (!v.empty())
      rv[key] = v;
  };
  auto flag = [&rv](const char* key, bool v) {
    if (v)
      rv[key] = true;
  };
  text("name", Name);
  text("type", Type);
  text("analyzer", Analyzer);
  flag("store", Store);
  flag("index", Index);
  flag("include_term_vectors", IncludeTermVectors);
  flag("include_in_all", IncludeInAll);
  text("date_format", DateFormat);
  flag("docvalues", DocValues);
  return rv;
}

namespace {
FieldMapping explicitMapping(std::string type, bool termVectors) {
  FieldMapping fm;
  fm.Type = std::move(type);
  fm.Store = true;
  fm.Index = true;
  fm.IncludeTermVectors = termVectors;
  fm.IncludeInAll = true;
  fm.DocValues = true;
  return fm;
}
}  // namespace

FieldMapping NewTextFieldMapping() { return explicitMapping("text", true); }
FieldMapping NewNumericFieldMapping() { return explicitMapping("number", false); }
FieldMapping NewDateTimeFieldMapping() { return explicitMapping("datetime", false); }
FieldMapping NewBooleanFieldMapping() { return explicitMapping("boolean", false); }

}  // namespace trovel::mapping
