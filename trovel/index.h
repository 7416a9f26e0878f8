// The engine facade: an index made from a mapping, fed application values under document IDs and
// searched with requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/document/document.h"
#include "trovel/error.h"
#include "trovel/index/index_reader.h"
#include "trovel/index_stats.h"
#include "trovel/mapping/index_mapping.h"
#include "trovel/mapping/value.h"
#include "trovel/search/context.h"
#include "trovel/search_request.h"

namespace trovel {

// Item k of a bulk load: the document ID (borrowed from the caller for the load) and the value
// to map. Called on any thread, for different k at once.
using IndexSource = std::function<std::pair<std::string_view, mapping::Value>(size_t k)>;

// An open index. Every operation but Close may be called from any number of threads at once
// (indexing and searches share the index's read lock; Close takes it exclusively). After Close,
// every operation fails with ErrorIndexClosed(). Destroying an open index closes it.
class Index {
 public:
  Index() = default;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  virtual ~Index() = default;

  // Maps `data` into a document with this ID and indexes it, replacing any earlier document of
  // the ID. Errors: ErrorEmptyID(), ErrorIndexClosed(), the index writer's.
  virtual Status IndexDocument(std::string_view id, const mapping::Value& data) = 0;
  // IndexDocument of `count` items in order, with the same outcome and one status per item (a
  // later item of an ID replaces an earlier one), but mapped and analysed side by side and
  // written in larger batches: the way to load many documents.
  virtual std::vector<Status> IndexDocuments(size_t count, const IndexSource& source) = 0;

  // SearchInContext with the background context.
  virtual Result<SearchResult> Search(const SearchRequest& request) = 0;
  // Runs `request` on a snapshot taken when the search starts. `ctx` may cancel the search and
  // may carry the memory-estimate callbacks (search::kSearchQueryStartCallbackKey, ...EndCallback).
  virtual Result<SearchResult> SearchInContext(const search::Context& ctx,
                                               const SearchRequest& request) = 0;

  // Number of documents.
  virtual Result<uint64_t> DocCount() = 0;
  // The stored fields of a document, or null when there is none.
  virtual Result<std::unique_ptr<document::Document>> Document(std::string_view id) = 0;
  // Names of the fields the index has seen, by field index.
  virtual Result<std::vector<std::string>> Fields() = 0;
  // The terms of a field with their document counts, in byte order.
  virtual Result<std::vector<index::DictEntry>> FieldDict(std::string_view field) = 0;
  virtual Result<std::vector<index::DictEntry>> FieldDictPrefix(std::string_view field,
                                                                std::string_view prefix) = 0;
  virtual Result<std::vector<index::DictEntry>> FieldDictRange(
      std::string_view field, std::optional<std::string_view> start,
      std::optional<std::string_view> end) = 0;
  // Application values kept beside the documents.
  virtual Status SetInternal(std::string_view key, std::string_view value) = 0;
  virtual Result<std::optional<std::string>> GetInternal(std::string_view key) = 0;

  // Closes the index and removes it from the statistics registry. A second Close does nothing.
  virtual Status Close() = 0;

  // The mapping the index was made with; lives as long as the index.
  virtual const mapping::IndexMapping& Mapping() const = 0;
  virtual std::string Name() const = 0;
  // Renames the index; its statistics are listed under the new name from now on.
  virtual void SetName(std::string name) = 0;
  virtual const IndexStat& Stats() const = 0;
  // The index writer's statistics plus the search counters.
  virtual ConfigMap StatsMap() const = 0;
};

// Makes an index at `path` ("" for memory-only) over the index type and store named, the store
// configured by `storeConfig` (null: none). Errors: the mapping's Validate error as it is;
// "trovel not configured for file based indexing" for an empty store name;
// ErrorUnknownIndexType(); ErrorUnknownStorageType(); the index layer's own.
Result<std::unique_ptr<Index>> newIndexUsing(const std::string& path,
                                             std::unique_ptr<mapping::IndexMappingImpl> mapping,
                                             const std::string& indexType,
                                             const std::string& kvStore,
                                             const ConfigMap& storeConfig = ConfigMap());

// A memory-only index of the configuration's default index type and memory store.
Result<std::unique_ptr<Index>> NewMemOnly(std::unique_ptr<mapping::IndexMappingImpl> mapping);

}  // namespace trovel
