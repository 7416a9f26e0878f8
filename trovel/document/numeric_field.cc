/*
 * Turns a double into a sortable integer and then into prefix-coded bytes, which are the only form
 * in which the field keeps its number. Analysis derives its tokens from those bytes, and reading
 * the number back runs the two conversions in reverse.
 */
#include "trovel/document/numeric_field.h"

#include <utility>

#include "trovel/document/prefix_coded.h"
#include "trovel/document/shifted_tokens.h"

namespace trovel::document {

NumericField::NumericField(std::string name, std::vector<uint64_t> arrayPositions,
                           std::string value, IndexingOptions options)
    : name_(std::move(name)),
      arrayPositions_(std::move(arrayPositions)),
      options_(options),
      value_(std::move(value)) {}

FieldAnalysis NumericField::Analyze() {
  return detail::AnalyzeShifted(value_, analysis::TokenType::kNumeric, arrayPositions_,
                                options_.IncludeTermVectors());
}

// An estimate: the lengths of the strings and 8 bytes per array position are added to the object
// itself, while spare capacity is not counted.
int64_t NumericField::Size() const {
  return static_cast<int64_t>(sizeof(NumericField) + name_.size() + value_.size() +
                              8 * arrayPositions_.size());
}

Result<double> NumericField::Number() const {
  // Undecodable bytes return the error from here, before any conversion to a double.
  TROVEL_ASSIGN_OR_RETURN(int64_t i, PrefixCodedInt64(value_));
  return Int64ToFloat64(i);
}

std::unique_ptr<NumericField> NewNumericFieldWithIndexingOptions(
    std::string name, std::vector<uint64_t> arrayPositions, double number,
    IndexingOptions options) {
  std::string value;
  // Shift 0 drops no bits, which Number needs to give back the exact value. The call appends, so
  // `value` has to start empty.
  AppendPrefixCodedInt64(Float64ToInt64(number), 0, value);
  return std::make_unique<NumericField>(std::move(name), std::move(arrayPositions),
                                        std::move(value), options);
}

std::unique_ptr<NumericField> NewNumericField(std::string name,
                                              std::vector<uint64_t> arrayPositions, double number) {
  return NewNumericFieldWithIndexingOptions(std::move(name), std::move(arrayPositions), number,
                                            DefaultNumericIndexingOptions);
}

// The bytes are taken unchecked; a bad coding shows up later, as an error from Number.
std::unique_ptr<NumericField> NewNumericFieldFromBytes(std::string name,
                                                       std::vector<uint64_t> arrayPositions,
                                                       std::string value) {
  return std::make_unique<NumericField>(std::move(name), std::move(arrayPositions),
                                        std::move(value), DefaultNumericIndexingOptions);
}

}  // namespace trovel::document
