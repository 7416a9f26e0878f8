/*
 * Holds a truth value as a short string and indexes that string as a single token. The factories
 * turn a bool into T or F, or take stored bytes as they are; the constructor does not check them,
 * so an unexpected value is reported only when Boolean is called. The plain-text size is worked
 * out once, at construction.
 */
#include "trovel/document/boolean_field.h"

#include <utility>

namespace trovel::document {

namespace {
uint64_t plainTextBytes(std::string_view value) {
  if (value == "T")
    return 4;
  if (value == "F")
    return 5;
  return value.size();
}
}  // namespace

// Members are initialised in the order the class declares them. There value_ precedes
// numPlainTextBytes_, so the size is computed from the member after the argument has been moved
// into it; swapping the declarations would read value_ before it exists.
BooleanField::BooleanField(std::string name, std::vector<uint64_t> arrayPositions,
                           std::string value, IndexingOptions options)
    : name_(std::move(name)),
      arrayPositions_(std::move(arrayPositions)),
      options_(options),
      value_(std::move(value)),
      numPlainTextBytes_(plainTextBytes(value_)) {}

FieldAnalysis BooleanField::Analyze() {
  analysis::TokenStream tokens;
  analysis::Token t;
  t.Start = 0;
  t.End = static_cast<int64_t>(value_.size());
  // The term points into value_ without copying it, so the field must stay alive and unchanged
  // while the token is in use.
  t.Term = std::span<char>(value_.data(), value_.size());
  t.Position = 1;
  t.Type = analysis::TokenType::kBoolean;
  tokens.Append(t);
  return FieldAnalysis{
      1, analysis::TokenFrequency(tokens, arrayPositions_, options_.IncludeTermVectors())};
}

// An estimate: strings count by length rather than capacity, and 8 is the size of one uint64_t
// array position.
int64_t BooleanField::Size() const {
  return static_cast<int64_t>(sizeof(BooleanField) + name_.size() + value_.size() +
                              8 * arrayPositions_.size());
}

Result<bool> BooleanField::Boolean() const {
  if (value_ == "T")
    return true;
  if (value_ == "F")
    return false;
  // The debug format quotes and escapes the value, so unprintable bytes stay legible in the
  // message.
  return Status::Errorf("boolean field value is neither T nor F: {:?}", value_);
}

std::unique_ptr<BooleanField> NewBooleanFieldWithIndexingOptions(
    std::string name, std::vector<uint64_t> arrayPositions, bool flag, IndexingOptions options) {
  return std::make_unique<BooleanField>(std::move(name), std::move(arrayPositions),
                                        flag ? "T" : "F", options);
}

std::unique_ptr<BooleanField> NewBooleanField(std::string name,
                                              std::vector<uint64_t> arrayPositions, bool flag) {
  return NewBooleanFieldWithIndexingOptions(std::move(name), std::move(arrayPositions), flag,
                                            DefaultBooleanIndexingOptions);
}

std::unique_ptr<BooleanField> NewBooleanFieldFromBytes(std::string name,
                                                       std::vector<uint64_t> arrayPositions,
                                                       std::string value) {
  return std::make_unique<BooleanField>(std::move(name), std::move(arrayPositions),
                                        std::move(value), DefaultBooleanIndexingOptions);
}

}  // namespace trovel::document
