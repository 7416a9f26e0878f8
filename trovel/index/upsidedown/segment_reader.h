// The snapshot reader of an index whose documents all sit in a segment (segment.h): postings
// (with their term vectors), dictionaries, document counts and IDs, and a document's terms when
// a load made the segment, come from the segment; stored documents, field names and internal
// values (and a document's terms otherwise) from the rows of the same snapshot, whose reader it
// owns.
//
// Internal IDs are the segment's 4-byte document numbers; ExternalID gives the document's ID
// text, InternalID the number of an ID text. Every result equals the row reader's once internal
// IDs are mapped to ID texts (a side-by-side test holds them to it).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/index/index_reader.h"
#include "trovel/index/upsidedown/index_reader.h"
#include "trovel/index/upsidedown/segment.h"

namespace trovel::index::upsidedown {

class SegmentReader final : public index::IndexReader {
 public:
  // `rows` reads the snapshot the segment was built from (nothing written since), in which the
  // index counts `docCount` documents.
  SegmentReader(UpsideDownCouch* index, std::shared_ptr<const Segment> segment,
                std::unique_ptr<store::KVReader> rows, uint64_t docCount);
  ~SegmentReader() override;

  Result<void> Close() override;
  Result<uint64_t> DocCount() const override { return rows_.DocCount(); }
  Result<std::unique_ptr<index::DocIDReader>> DocIDReaderAll() override;
  // `ids` are ID texts, as for the row reader.
  Result<std::unique_ptr<index::DocIDReader>> DocIDReaderOnly(
      const std::vector<std::string>& ids) override;
  Result<std::unique_ptr<index::DocValueReader>> DocValueReader(
      const std::vector<std::string>& fields) override;
  Result<std::unique_ptr<document::Document>> Document(std::string_view id) override;
  Status DocumentVisitFieldTerms(std::string_view id, const std::vector<std::string>& fields,
                                 const DocumentFieldTermVisitor& visitor) override;
  // Errors: "unknown internal ID" for bytes that number no document.
  Result<std::string> ExternalID(std::string_view id) override;
  Result<std::unique_ptr<index::FieldDict>> FieldDict(std::string_view field) override;
  Result<std::unique_ptr<index::FieldDict>> FieldDictPrefix(std::string_view field,
                                                            std::string_view prefix) override;
  Result<std::unique_ptr<index::FieldDict>> FieldDictRange(
      std::string_view field, std::optional<std::string_view> start,
      std::optional<std::string_view> end) override;
  Result<std::vector<std::string>> Fields() override { return rows_.Fields(); }
  Result<std::optional<std::string>> GetInternal(std::string_view key) override {
    return rows_.GetInternal(key);
  }
  Result<std::optional<IndexInternalID>> InternalID(std::string_view id) override;
  Result<std::unique_ptr<index::TermFieldReader>> TermFieldReader(std::string_view term,
                                                                  std::string_view field,
                                                                  bool includeFreq,
                                                                  bool includeNorm,
                                                                  bool includeTermVectors) override;
  Result<std::unique_ptr<index::TermFieldReader>> TermFieldReaderAt(
      std::string_view term, uint64_t handle, std::string_view field, bool includeFreq,
      bool includeNorm, bool includeTermVectors) override;
  Result<bool> VisitSpellings(std::string_view field, std::u32string_view word, int maxEdits,
                              size_t minLetters, const SpellingVisitor& visit) override;

  const Segment& segment() const { return *segment_; }

 private:
  // The index of a field the index knows, if it does. A search asks for the same few fields
  // again and again (a form of a word is a reader each): the last ones found are kept, since a
  // field keeps its index for the index's life, and the field cache's lock is left alone.
  Result<FieldLookup> fieldNamed(std::string_view field);

  UpsideDownCouch* index_;
  std::shared_ptr<const Segment> segment_;
  // Held in place rather than on its own: a reader is opened for every search.
  upsidedown::IndexReader rows_;
  struct KnownField {
    std::string name;
    uint16_t index = 0;
    bool used = false;
  };
  std::array<KnownField, 2> knownFields_;
  size_t nextKnown_ = 0;  // the entry the next field found replaces
  bool closed_ = false;
};

}  // namespace trovel::index::upsidedown
