// How one property of a document becomes a field: its type, name, analyzer and options.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "trovel/document/indexing_options.h"

namespace trovel::mapping {

// A plain record; read by many threads once the mapping is built.
struct FieldMapping {
  // Overrides the last element of the property path as the field name; empty keeps the path.
  std::string Name;
  // "text", "number", "datetime", "boolean" or "geopoint".
  std::string Type;
  // An analyzer name; empty takes the document mapping's or the index mapping's default.
  std::string Analyzer;
  bool Store = false;
  bool Index = false;
  bool IncludeTermVectors = false;
  bool IncludeInAll = false;
  // A date-time parser name; empty takes the index mapping's default.
  std::string DateFormat;
  bool DocValues = false;

  // OptionIndexed if Index, OptionStore if Store, OptionTermVectors if IncludeTermVectors,
  // OptionDocValues if DocValues.
  document::IndexingOptions Options() const;

  // The JSON form; every key is left out when empty or false.
  nlohmann::ordered_json ToJSON() const;
};

// Explicit mappings: stored, indexed, included in "_all", doc values; text keeps term vectors.
FieldMapping NewTextFieldMapping();
FieldMapping NewNumericFieldMapping();
FieldMapping NewDateTimeFieldMapping();
FieldMapping NewBooleanFieldMapping();

}  // namespace trovel::mapping
