// The snapshot reader of the "upside_down" index and the readers it makes: posting lists
// (term frequency rows), document IDs (back index rows), field dictionaries (dictionary rows),
// stored documents (stored rows) and per-document terms (back index values).
//
// An IndexReader borrows its UpsideDownCouch, which must outlive it; it owns a store snapshot and
// never locks the index. Each reader it makes holds one store iterator, is used by one thread at
// a time and must be closed (or destroyed) before the IndexReader is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/index/field_cache.h"
#include "trovel/index/index_reader.h"
#include "trovel/index/store/kvstore.h"
#include "trovel/index/upsidedown/rows.h"

namespace trovel::document {
class Field;
}  // namespace trovel::document

namespace trovel::index::upsidedown {

class UpsideDownCouch;

class IndexReader final : public index::IndexReader {
 public:
  IndexReader(UpsideDownCouch* index, std::unique_ptr<store::KVReader> kvreader, uint64_t docCount);
  ~IndexReader() override;

  Result<void> Close() override;
  Result<uint64_t> DocCount() const override { return docCount_; }
  Result<std::unique_ptr<index::DocIDReader>> DocIDReaderAll() override;
  Result<std::unique_ptr<index::DocIDReader>> DocIDReaderOnly(
      const std::vector<std::string>& ids) override;
  Result<std::unique_ptr<index::DocValueReader>> DocValueReader(
      const std::vector<std::string>& fields) override;
  Result<std::unique_ptr<document::Document>> Document(std::string_view id) override;
  // The stored fields of the document with this ID, without asking whether the ID has a back
  // index row (for a reader that knows the document exists).
  Result<std::unique_ptr<document::Document>> StoredDocument(std::string_view id);
  // Adds the field of the stored row key -> value to `doc` (none for a type it does not know).
  Status AddStoredField(document::Document& doc, std::string_view key,
                        std::string_view value) const;
  Status DocumentVisitFieldTerms(std::string_view id, const std::vector<std::string>& fields,
                                 const DocumentFieldTermVisitor& visitor) override;
  Result<std::string> ExternalID(std::string_view id) override { return std::string(id); }
  Result<std::unique_ptr<index::FieldDict>> FieldDict(std::string_view field) override;
  Result<std::unique_ptr<index::FieldDict>> FieldDictPrefix(std::string_view field,
                                                            std::string_view prefix) override;
  Result<std::unique_ptr<index::FieldDict>> FieldDictRange(
      std::string_view field, std::optional<std::string_view> start,
      std::optional<std::string_view> end) override;
  Result<std::vector<std::string>> Fields() override;
  Result<std::optional<std::string>> GetInternal(std::string_view key) override;
  Result<std::optional<IndexInternalID>> InternalID(std::string_view id) override;
  Result<std::unique_ptr<index::TermFieldReader>> TermFieldReader(std::string_view term,
                                                                  std::string_view field,
                                                                  bool includeFreq,
                                                                  bool includeNorm,
                                                                  bool includeTermVectors) override;

  UpsideDownCouch* index() const { return index_; }
  const store::KVReader& kvreader() const { return *kvreader_; }

 private:
  UpsideDownCouch* index_;
  std::unique_ptr<store::KVReader> kvreader_;
  uint64_t docCount_;
  bool closed_ = false;
};

// Rebuilds a stored field from its row: "t" a text field (options 9), "n", "d", "b" a numeric,
// date-time or boolean field (options 11), each with the raw value. Any other type byte (the
// geographic point included: no such field kind is built here) gives null.
std::unique_ptr<document::Field> decodeFieldType(char typ, std::string name,
                                                 std::vector<uint64_t> arrayPositions,
                                                 std::string value);

// Fills `into` with the term vectors of a term frequency row, each field named through `cache`;
// the buffers already in `into` are reused.
void copyTermVectors(const FieldCache& cache, const std::vector<TermVector>& vectors,
                     std::vector<TermFieldVector>& into);

}  // namespace trovel::index::upsidedown
