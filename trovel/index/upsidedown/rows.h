// The rows of the "upside_down" index: every key begins with one kind byte, multi-byte integers
// in keys are little-endian, variable-length integers are unsigned LEB128, and 0xff (never found
// in UTF-8 text) separates a term or document ID from what follows it.
//
//   version          'v'                                  -> version byte (7)
//   field            'f' field(2)                         -> name 0xff
//   dictionary       'd' field(2) term                    -> varint count
//   term frequency   't' field(2) term 0xff doc           -> freq, norm bits, vectors (varints)
//   back index       'b' doc                              -> BackIndexRowValue (protobuf)
//   stored field     's' doc 0xff field(2) arrayPos...    -> type byte, value
//   internal         'i' key                              -> value
//
// Row records are plain values used by one thread at a time. KeyTo/ValueTo write into a caller's
// buffer of at least KeySize/ValueSize bytes and return the bytes written (possibly fewer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/status.h"
#include "trovel/index/inverted_index.h"
#include "trovel/index/upsidedown/back_index.h"

namespace trovel::index::upsidedown {

inline constexpr char kVersionPrefix = 'v';
inline constexpr char kFieldPrefix = 'f';
inline constexpr char kDictionaryPrefix = 'd';
inline constexpr char kTermFrequencyPrefix = 't';
inline constexpr char kBackIndexPrefix = 'b';
inline constexpr char kStoredPrefix = 's';
inline constexpr char kInternalPrefix = 'i';
inline constexpr char kByteSeparator = static_cast<char>(0xff);

// The format version this code writes and reads.
inline constexpr uint8_t kVersion = 7;

// Stored type bytes.
inline constexpr char kStoredText = 't';
inline constexpr char kStoredNumber = 'n';
inline constexpr char kStoredDateTime = 'd';
inline constexpr char kStoredBoolean = 'b';
inline constexpr char kStoredGeoPoint = 'g';
inline constexpr char kStoredComposite = 'c';
inline constexpr char kStoredOther = 'x';

enum class RowKind : uint8_t {
  kVersion,
  kField,
  kDictionary,
  kTermFrequency,
  kBackIndex,
  kStored,
  kInternal,
};

// Every row of this index type; Kind lets the writer tell rows apart without a cast chain.
class UpsideDownCouchRow : public IndexRow {
 public:
  virtual RowKind Kind() const = 0;
  virtual std::string String() const = 0;

  std::string Key() const override;
  std::string Value() const override;
};

class VersionRow final : public UpsideDownCouchRow {
 public:
  VersionRow() = default;
  explicit VersionRow(uint8_t v) : version(v) {}

  RowKind Kind() const override { return RowKind::kVersion; }
  size_t KeySize() const override { return 1; }
  Result<size_t> KeyTo(std::span<char> buf) const override;
  size_t ValueSize() const override { return 1; }
  Result<size_t> ValueTo(std::span<char> buf) const override;
  std::string String() const override;

  uint8_t version = 0;
};

Result<VersionRow> NewVersionRowKV(std::string_view key, std::string_view value);

class FieldRow final : public UpsideDownCouchRow {
 public:
  FieldRow() = default;
  FieldRow(uint16_t i, std::string n) : index(i), name(std::move(n)) {}

  RowKind Kind() const override { return RowKind::kField; }
  size_t KeySize() const override { return 3; }
  Result<size_t> KeyTo(std::span<char> buf) const override;
  size_t ValueSize() const override { return name.size() + 1; }
  Result<size_t> ValueTo(std::span<char> buf) const override;
  std::string String() const override;

  uint16_t index = 0;
  std::string name;
};

Result<FieldRow> NewFieldRowKV(std::string_view key, std::string_view value);

class DictionaryRow final : public UpsideDownCouchRow {
 public:
  DictionaryRow() = default;
  DictionaryRow(std::string t, uint16_t f, uint64_t c) : term(std::move(t)), count(c), field(f) {}

  RowKind Kind() const override { return RowKind::kDictionary; }
  size_t KeySize() const override { return term.size() + 3; }
  Result<size_t> KeyTo(std::span<char> buf) const override;
  size_t ValueSize() const override { return 10; }
  Result<size_t> ValueTo(std::span<char> buf) const override;
  std::string String() const override;

  std::string term;
  uint64_t count = 0;
  uint16_t field = 0;
};

// Writes the dictionary key 'd' field term at buf (room for term.size() + 3) and returns its
// length.
size_t DictionaryRowKeyTo(char* buf, uint16_t field, std::string_view term);
// Decodes a dictionary value: "DictionaryRow parse Uvarint error, nread: %d".
Result<uint64_t> dictionaryRowParseV(std::string_view value);

struct TermVector {
  uint16_t field = 0;
  std::vector<uint64_t> arrayPositions;
  uint64_t pos = 0;
  uint64_t start = 0;
  uint64_t end = 0;

  std::string String() const;
  bool operator==(const TermVector&) const = default;
};

class TermFrequencyRow final : public UpsideDownCouchRow {
 public:
  TermFrequencyRow() = default;
  TermFrequencyRow(std::string t, uint16_t f, std::string d, uint64_t fr, float n)
      : term(std::move(t)), doc(std::move(d)), freq(fr), norm(n), field(f) {}

  RowKind Kind() const override { return RowKind::kTermFrequency; }
  size_t KeySize() const override { return term.size() + doc.size() + 4; }
  Result<size_t> KeyTo(std::span<char> buf) const override;
  size_t ValueSize() const override;
  Result<size_t> ValueTo(std::span<char> buf) const override;
  std::string String() const override;

  // The dictionary key of this row's term and field.
  size_t DictionaryRowKeySize() const { return term.size() + 3; }
  size_t DictionaryRowKeyTo(char* buf) const;

  // Parses a whole key into term, field and doc.
  Status parseK(std::string_view key);
  // Parses only the document ID, the term (of `termLen` bytes) being known.
  Status parseKDoc(std::string_view key, size_t termLen);
  // Parses the value. Without term vectors `vectors` is emptied and hasVectors cleared; with
  // them, hasVectors is set and vectors decoded until the value ends (the storage of `vectors`
  // is reused).
  Status parseV(std::string_view value, bool includeTermVectors);

  std::string term;
  std::string doc;
  uint64_t freq = 0;
  // Meaningful only when hasVectors is set (an absent list is distinct from an empty one).
  std::vector<TermVector> vectors;
  bool hasVectors = false;
  float norm = 0;
  uint16_t field = 0;
};

// The document ID of a term frequency key whose term is `termLen` bytes long, viewing `key`:
// "invalid term frequency key, empty docid" when nothing follows the separator.
Result<std::string_view> termFrequencyRowKeyDoc(std::string_view key, size_t termLen);
// Writes 't' field term 0xff doc at buf and returns its length.
size_t TermFrequencyRowKeyTo(char* buf, uint16_t field, std::string_view term,
                             std::string_view doc);

Result<TermFrequencyRow> NewTermFrequencyRowK(std::string_view key);
Result<TermFrequencyRow> NewTermFrequencyRowKV(std::string_view key, std::string_view value);

class BackIndexRow final : public UpsideDownCouchRow {
 public:
  BackIndexRow() = default;
  BackIndexRow(std::string d, std::vector<BackIndexTermsEntry> te,
               std::vector<BackIndexStoreEntry> se)
      : doc(std::move(d)), termsEntries(std::move(te)), storedEntries(std::move(se)) {}

  RowKind Kind() const override { return RowKind::kBackIndex; }
  size_t KeySize() const override { return doc.size() + 1; }
  Result<size_t> KeyTo(std::span<char> buf) const override;
  size_t ValueSize() const override;
  Result<size_t> ValueTo(std::span<char> buf) const override;
  std::string String() const override;

  // The term frequency keys of every term of every terms entry.
  std::vector<std::string> AllTermKeys() const;
  // The stored row keys of every store entry.
  std::vector<std::string> AllStoredKeys() const;

  std::string doc;
  std::vector<BackIndexTermsEntry> termsEntries;
  std::vector<BackIndexStoreEntry> storedEntries;
};

// Writes 'b' doc at buf and returns its length.
size_t BackIndexRowKeyTo(char* buf, std::string_view doc);
Result<BackIndexRow> NewBackIndexRowKV(std::string_view key, std::string_view value);

class StoredRow final : public UpsideDownCouchRow {
 public:
  StoredRow() = default;
  StoredRow(std::string d, uint16_t f, std::vector<uint64_t> ap, char t, std::string v)
      : doc(std::move(d)), field(f), arrayPositions(std::move(ap)), typ(t), value(std::move(v)) {}

  RowKind Kind() const override { return RowKind::kStored; }
  size_t KeySize() const override { return doc.size() + 10 * arrayPositions.size() + 4; }
  Result<size_t> KeyTo(std::span<char> buf) const override;
  size_t ValueSize() const override { return value.size() + 1; }
  Result<size_t> ValueTo(std::span<char> buf) const override;
  std::string String() const override;

  // The prefix of every stored row of a document: 's' doc 0xff.
  static std::string ScanPrefixForDoc(std::string_view doc);

  std::string doc;
  uint16_t field = 0;
  std::vector<uint64_t> arrayPositions;
  char typ = 0;
  std::string value;
};

Result<StoredRow> NewStoredRowK(std::string_view key);
// A value of zero bytes has no type byte and is rejected: "invalid stored row value, no type".
Result<StoredRow> NewStoredRowKV(std::string_view key, std::string_view value);

// An application value set by SetInternal: 'i' key -> value.
class InternalRow final : public UpsideDownCouchRow {
 public:
  InternalRow(std::string k, std::string v) : key(std::move(k)), val(std::move(v)) {}

  RowKind Kind() const override { return RowKind::kInternal; }
  size_t KeySize() const override { return key.size() + 1; }
  Result<size_t> KeyTo(std::span<char> buf) const override;
  size_t ValueSize() const override { return val.size(); }
  Result<size_t> ValueTo(std::span<char> buf) const override;
  std::string String() const override;

  std::string key;
  std::string val;
};

}  // namespace trovel::index::upsidedown
