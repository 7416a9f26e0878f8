// The per-field option bits that tell the index writer what to keep of a field.
#pragma once

#include <string>

namespace trovel::document {

// A bit set held in a signed integer. A plain value; any thread.
class IndexingOptions {
 public:
  constexpr IndexingOptions() = default;
  constexpr explicit IndexingOptions(int bits) : bits_(bits) {}

  constexpr int bits() const { return bits_; }

  // The field's terms go into the inverted index.
  constexpr bool IsIndexed() const { return (bits_ & 1) != 0; }
  // The field's value is stored and can be read back.
  constexpr bool IsStored() const { return (bits_ & 2) != 0; }
  // Term occurrences (positions, offsets, array positions) are kept.
  constexpr bool IncludeTermVectors() const { return (bits_ & 4) != 0; }
  // The field's terms are kept per document for sorting and faceting.
  constexpr bool IncludeDocValues() const { return (bits_ & 8) != 0; }

  // Labels of the set bits in bit order, joined by ", ": "INDEXED, STORE, TV, DV"; "" for none.
  std::string String() const;

  constexpr IndexingOptions operator|(IndexingOptions o) const {
    return IndexingOptions(bits_ | o.bits_);
  }
  constexpr IndexingOptions& operator|=(IndexingOptions o) {
    bits_ |= o.bits_;
    return *this;
  }
  constexpr bool operator==(const IndexingOptions&) const = default;

 private:
  int bits_ = 0;
};

inline constexpr IndexingOptions OptionIndexed{1};
inline constexpr IndexingOptions OptionStore{2};
inline constexpr IndexingOptions OptionTermVectors{4};
inline constexpr IndexingOptions OptionDocValues{8};

// What a text field gets when nobody says otherwise, e.g. when the index reader rebuilds one from
// a stored row: indexed, doc values (9).
inline constexpr IndexingOptions DefaultTextIndexingOptions = OptionIndexed | OptionDocValues;
// The same for numeric, date-time and boolean fields: indexed, stored, doc values (11).
inline constexpr IndexingOptions DefaultNumericIndexingOptions =
    OptionIndexed | OptionStore | OptionDocValues;
inline constexpr IndexingOptions DefaultDateTimeIndexingOptions = DefaultNumericIndexingOptions;
inline constexpr IndexingOptions DefaultBooleanIndexingOptions = DefaultNumericIndexingOptions;

}  // namespace trovel::document
