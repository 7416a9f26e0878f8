// A boolean field: one byte, "T" or "F".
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

// Owned by one thread at a time (see Field).
class BooleanField final : public Field {
 public:
  BooleanField(std::string name, std::vector<uint64_t> arrayPositions, std::string value,
               IndexingOptions options);

  // One token of type boolean at position 1 holding the value.
  FieldAnalysis Analyze() override;
  std::span<const uint64_t> ArrayPositions() const override { return arrayPositions_; }
  const std::string& Name() const override { return name_; }
  // 4 for true and 5 for false (the length of the word); the value's length otherwise.
  uint64_t NumPlainTextBytes() const override { return numPlainTextBytes_; }
  IndexingOptions Options() const override { return options_; }
  int64_t Size() const override;
  std::string_view Value() const override { return value_; }

  // True for "T", false for "F", an error for anything else.
  Result<bool> Boolean() const;

 private:
  std::string name_;
  std::vector<uint64_t> arrayPositions_;
  IndexingOptions options_;
  std::string value_;
  uint64_t numPlainTextBytes_ = 0;
};

std::unique_ptr<BooleanField> NewBooleanFieldWithIndexingOptions(
    std::string name, std::vector<uint64_t> arrayPositions, bool flag, IndexingOptions options);
// With the default options (indexed, stored, doc values: 11).
std::unique_ptr<BooleanField> NewBooleanField(std::string name,
                                              std::vector<uint64_t> arrayPositions, bool flag);
// From the raw bytes of a stored row, default options (11).
std::unique_ptr<BooleanField> NewBooleanFieldFromBytes(std::string name,
                                                       std::vector<uint64_t> arrayPositions,
                                                       std::string value);

}  // namespace trovel::document
