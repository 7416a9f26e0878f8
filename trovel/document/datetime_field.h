// A date-time field: an instant as signed 64-bit nanoseconds since 1970, prefix coded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/base/status.h"
#include "trovel/document/field.h"
#include "trovel/document/indexing_options.h"

namespace trovel::document {

// The instants a date-time field can hold: the range of signed 64-bit nanoseconds since 1970,
// 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
inline constexpr analysis::Instant MinTimeRepresentable{-9223372037, 145224192};
inline constexpr analysis::Instant MaxTimeRepresentable{9223372036, 854775807};

// RFC 3339 text of an instant in UTC, fraction digits only as needed:
// "2020-05-01T10:20:30.5Z". For messages and diagnostics.
std::string InstantString(analysis::Instant instant);

// Owned by one thread at a time (see Field).
class DateTimeField final : public Field {
 public:
  // `value` is the prefix coding at shift 0 (or bytes read back from a stored row).
  DateTimeField(std::string name, std::vector<uint64_t> arrayPositions, std::string value,
                IndexingOptions options);

  // 16 tokens of type date-time, all at position 1: the stored value, then, when it decodes,
  // the coding of the same number at shifts 4, 8, ..., 60.
  FieldAnalysis Analyze() override;
  std::span<const uint64_t> ArrayPositions() const override { return arrayPositions_; }
  const std::string& Name() const override { return name_; }
  uint64_t NumPlainTextBytes() const override { return 8; }
  IndexingOptions Options() const override { return options_; }
  int64_t Size() const override;
  std::string_view Value() const override { return value_; }

  // The instant decoded from the value; an error when the value is no valid coding.
  Result<analysis::Instant> DateTime() const;

 private:
  std::string name_;
  std::vector<uint64_t> arrayPositions_;
  IndexingOptions options_;
  std::string value_;
};

// "cannot represent <instant> in this type" for an instant outside
// [MinTimeRepresentable, MaxTimeRepresentable].
Result<std::unique_ptr<DateTimeField>> NewDateTimeFieldWithIndexingOptions(
    std::string name, std::vector<uint64_t> arrayPositions, analysis::Instant instant,
    IndexingOptions options);
// With the default options (indexed, stored, doc values: 11).
Result<std::unique_ptr<DateTimeField>> NewDateTimeField(std::string name,
                                                        std::vector<uint64_t> arrayPositions,
                                                        analysis::Instant instant);
// From the raw bytes of a stored row, default options (11). The bytes are not checked here;
// DateTime reports a bad value.
std::unique_ptr<DateTimeField> NewDateTimeFieldFromBytes(std::string name,
                                                         std::vector<uint64_t> arrayPositions,
                                                         std::string value);

}  // namespace trovel::document
