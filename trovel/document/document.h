// A document on its way into the index: its identifier, the fields the mapping made, and the
// composite fields (such as "_all") that gather the terms of the others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trovel/document/boolean_field.h"
#include "trovel/document/composite_field.h"
#include "trovel/document/datetime_field.h"
#include "trovel/document/field.h"
#include "trovel/document/indexing_options.h"
#include "trovel/document/numeric_field.h"
#include "trovel/document/text_field.h"

namespace trovel::document {

// Built by the mapping, analysed by one analysis worker, consumed by the index writer: one
// thread at a time.
class Document {
 public:
  explicit Document(std::string id) : ID(std::move(id)) {}
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;

  // Appends a composite field to CompositeFields and any other field to Fields. Null is ignored.
  Document& AddField(std::unique_ptr<Field> field);
  Document& AddField(std::unique_ptr<CompositeField> field);

  // The sum over Fields, plus for each composite field the sum over the fields it includes (so
  // included text counts twice).
  uint64_t NumPlainTextBytes() const;
  // Estimate of the memory the document holds, in bytes.
  int64_t Size() const;

  // The external identifier.
  std::string ID;
  // In the order the mapping added them.
  std::vector<std::unique_ptr<Field>> Fields;
  std::vector<std::unique_ptr<CompositeField>> CompositeFields;
};

}  // namespace trovel::document
