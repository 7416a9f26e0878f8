// A numeric field: a 64-bit float, coded as a sortable signed 64-bit number in the prefix coding.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/status.h"
#include "trovel/document/field.h"
#include "trovel/document/indexing_options.h"

namespace trovel::document {

// The value is Float64ToInt64 of the number prefix coded at shift 0, so the terms sort like the
// numbers. Owned by one thread at a time (see Field).
class NumericField final : public Field {
 public:
  NumericField(std::string name, std::vector<uint64_t> arrayPositions, std::string value,
               IndexingOptions options);

  // 16 tokens of type numeric at position 1: the stored value, then, when it decodes, the coding
  // of the same number at shifts 4, 8, ..., 60.
  FieldAnalysis Analyze() override;
  std::span<const uint64_t> ArrayPositions() const override { return arrayPositions_; }
  const std::string& Name() const override { return name_; }
  uint64_t NumPlainTextBytes() const override { return 8; }
  IndexingOptions Options() const override { return options_; }
  int64_t Size() const override;
  std::string_view Value() const override { return value_; }

  // The number decoded from the value; an error when the value is no valid coding.
  Result<double> Number() const;

 private:
  std::string name_;
  std::vector<uint64_t> arrayPositions_;
  IndexingOptions options_;
  std::string value_;
};

std::unique_ptr<NumericField> NewNumericFieldWithIndexingOptions(
    std::string name, std::vector<uint64_t> arrayPositions, double number, IndexingOptions options);
// With the default options (indexed, stored, doc values: 11).
std::unique_ptr<NumericField> NewNumericField(std::string name,
                                              std::vector<uint64_t> arrayPositions, double number);
// From the raw bytes of a stored row, default options (11).
std::unique_ptr<NumericField> NewNumericFieldFromBytes(std::string name,
                                                       std::vector<uint64_t> arrayPositions,
                                                       std::string value);

}  // namespace trovel::document
