// The value of a back index row: which terms (per field) and which stored values a document
// has, so that re-indexing or deleting it knows which rows the previous version left. Encoded in
// the Protocol Buffers wire format (proto2):
//
//   message BackIndexTermsEntry { required uint32 field = 1; repeated string terms = 2; }
//   message BackIndexStoreEntry { required uint32 field = 1; repeated uint64 arrayPositions = 2; }
//   message BackIndexRowValue {
//     repeated BackIndexTermsEntry termsEntries = 1;
//     repeated BackIndexStoreEntry storedEntries = 2;
//   }
//
// Decoding keeps the bytes of unknown fields of each message; encoding writes the known fields in
// number order and then those bytes unchanged. An entry without `field` can be neither encoded nor
// decoded: the error is "proto: required field \"field\" not set".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/status.h"

namespace trovel::index::upsidedown {

struct BackIndexTermsEntry {
  std::optional<uint32_t> Field;
  std::vector<std::string> Terms;
  // Encoded unknown fields, in the order they were read.
  std::string unknownFields;

  bool operator==(const BackIndexTermsEntry&) const = default;
};

struct BackIndexStoreEntry {
  std::optional<uint32_t> Field;
  std::vector<uint64_t> ArrayPositions;
  std::string unknownFields;

  bool operator==(const BackIndexStoreEntry&) const = default;
};

struct BackIndexRowValue {
  std::vector<BackIndexTermsEntry> TermsEntries;
  std::vector<BackIndexStoreEntry> StoredEntries;
  std::string unknownFields;

  bool operator==(const BackIndexRowValue&) const = default;
};

// The required-field error text.
inline constexpr std::string_view kErrRequiredField = "proto: required field \"field\" not set";

// Encoded sizes.
size_t EncodedSize(const BackIndexTermsEntry& e);
size_t EncodedSize(const BackIndexStoreEntry& e);
size_t EncodedSize(std::span<const BackIndexTermsEntry> termsEntries,
                   std::span<const BackIndexStoreEntry> storedEntries,
                   std::string_view unknownFields = {});

// Writes the encoding into buf (at least EncodedSize bytes) and returns the bytes written. Fails
// with the required-field error when an entry has no Field.
Result<size_t> EncodeBackIndexRowValue(std::span<const BackIndexTermsEntry> termsEntries,
                                       std::span<const BackIndexStoreEntry> storedEntries,
                                       std::string_view unknownFields, std::span<char> buf);

// Decodes `in` into *out (which is cleared first). Never reads past `in`. On error *out holds a
// partial value the caller discards.
Status DecodeBackIndexRowValue(std::string_view in, BackIndexRowValue* out);

// Walks an encoded value without building it: visitor(field, term) for every term of every terms
// entry, in encoded order. Stored entries and unknown fields are skipped. Each terms entry is
// checked before its terms are visited, so a malformed entry visits nothing of itself. Term views
// point into `in`.
Status visitBackIndexRow(std::string_view in,
                         const std::function<void(uint32_t field, std::string_view term)>& visitor);

}  // namespace trovel::index::upsidedown
