// indexImpl, the one implementation of the facade's Index, over an index type of the registry.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "trovel/base/config_map.h"
#include "trovel/index.h"
#include "trovel/index/inverted_index.h"
#include "trovel/index_stats.h"
#include "trovel/mapping/index_mapping.h"

namespace trovel {

// What an index was made of: storage and index type names and the store configuration.
struct indexMeta {
  std::string Storage;
  std::string IndexType;
  ConfigMap Config = ConfigMap::object();

  // {"storage", "index_type", "config" (left out when empty)}.
  nlohmann::ordered_json ToJSON() const;
};

// Thread safety: see Index. mutex_ is shared by indexing, searches and the other reads, and
// taken exclusively by the last step of creation, SetName and Close.
class indexImpl final : public Index {
 public:
  indexImpl(std::string path, std::unique_ptr<mapping::IndexMappingImpl> m, indexMeta meta);
  ~indexImpl() override;

  Status IndexDocument(std::string_view id, const mapping::Value& data) override;
  std::vector<Status> IndexDocuments(size_t count, const IndexSource& source) override;
  Result<SearchResult> Search(const SearchRequest& request) override;
  Result<SearchResult> SearchInContext(const search::Context& ctx,
                                       const SearchRequest& request) override;
  Result<uint64_t> DocCount() override;
  Result<std::unique_ptr<document::Document>> Document(std::string_view id) override;
  Result<std::vector<std::string>> Fields() override;
  Result<std::vector<index::DictEntry>> FieldDict(std::string_view field) override;
  Result<std::vector<index::DictEntry>> FieldDictPrefix(std::string_view field,
                                                        std::string_view prefix) override;
  Result<std::vector<index::DictEntry>> FieldDictRange(
      std::string_view field, std::optional<std::string_view> start,
      std::optional<std::string_view> end) override;
  Status SetInternal(std::string_view key, std::string_view value) override;
  Result<std::optional<std::string>> GetInternal(std::string_view key) override;
  Status Close() override;
  const mapping::IndexMapping& Mapping() const override { return *m_; }
  std::string Name() const override;
  void SetName(std::string name) override;
  const IndexStat& Stats() const override { return *stats_; }
  ConfigMap StatsMap() const override;

  const indexMeta& meta() const { return meta_; }

 private:
  friend Result<std::unique_ptr<Index>> newIndexUsing(const std::string&,
                                                      std::unique_ptr<mapping::IndexMappingImpl>,
                                                      const std::string&, const std::string&,
                                                      const ConfigMap&);

  // A reader snapshot, or "error opening index reader <err>". REQUIRES: mutex_ held, open_.
  Result<std::unique_ptr<index::IndexReader>> openReader();
  // Runs f(reader) on a fresh snapshot under the read lock and closes the reader; a close error
  // is returned only when f succeeded.
  template <typename T, typename F>
  Result<T> withReader(F&& f);
  template <typename F>
  Result<std::vector<index::DictEntry>> readDict(F&& open);

  const std::string path_;
  const std::unique_ptr<mapping::IndexMappingImpl> m_;
  const indexMeta meta_;
  // Set once during creation, before the index is shared.
  std::unique_ptr<index::InvertedIndex> i_;
  const std::shared_ptr<IndexStat> stats_;

  mutable std::shared_mutex mutex_;  // guards name_ and open_ (see the class comment)
  std::string name_;
  bool open_ = false;
};

}  // namespace trovel
