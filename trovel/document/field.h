// The interface every kind of document field implements, and what analysing a field gives.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "trovel/analysis/analysis.h"
#include "trovel/document/indexing_options.h"

namespace trovel::document {

// The result of analysing one field: its length in tokens and its term-frequency table.
struct FieldAnalysis {
  int64_t Length = 0;
  analysis::TokenFrequencies Frequencies;
};

// One field of a document. A field belongs to one thread at a time (the mapping's caller, then
// an analysis worker, then the index writer); it is never shared.
class Field {
 public:
  virtual ~Field() = default;

  // Analyses the field into term frequencies. May rewrite the bytes of a value that is not
  // stored (an unstored text field is analysed in place); stored values stay as given.
  virtual FieldAnalysis Analyze() = 0;
  // Array indexes of the value within the document; empty outside lists.
  virtual std::span<const uint64_t> ArrayPositions() const = 0;
  virtual const std::string& Name() const = 0;
  // Plain-text bytes of the value, for statistics.
  virtual uint64_t NumPlainTextBytes() const = 0;
  virtual IndexingOptions Options() const = 0;
  // Estimate of the memory the field holds, in bytes.
  virtual int64_t Size() const = 0;
  // The value's bytes as stored. Valid while the field lives and is not analysed again.
  virtual std::string_view Value() const = 0;
};

}  // namespace trovel::document
