// Search statistics of one index, and the process-wide registry that lists the open indexes'
// statistics by index name.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "trovel/base/config_map.h"

namespace trovel {

class Index;

// Counters of one index, changed by relaxed atomic additions from any thread.
class IndexStat {
 public:
  // `index` is borrowed: the index owns this record and outlives it.
  explicit IndexStat(const Index* index) : index_(index) {}

  void AddSearch(uint64_t nanos) {
    searches_.fetch_add(1, std::memory_order_relaxed);
    searchTime_.fetch_add(nanos, std::memory_order_relaxed);
  }
  uint64_t Searches() const { return searches_.load(std::memory_order_relaxed); }
  // Total nanoseconds spent searching.
  uint64_t SearchTime() const { return searchTime_.load(std::memory_order_relaxed); }

  // The index's StatsMap: its writer's counters plus "searches" and "search_time".
  ConfigMap StatsMap() const;

 private:
  std::atomic<uint64_t> searches_{0};
  std::atomic<uint64_t> searchTime_{0};
  const Index* index_;
};

// Open indexes' statistics by index name. An index enters when it opens and leaves when it
// closes; two open indexes of one name share the entry of the later one. Any thread. A record
// found here reads its index in StatsMap, so a holder must not keep it past the index's Close.
class IndexStats {
 public:
  void Register(const std::string& name, std::shared_ptr<const IndexStat> stat);
  // Removes the entry of `name` when it is `stat` (a later index of the same name keeps its own).
  void UnRegister(const std::string& name, const IndexStat* stat);
  // null when no open index has that name.
  std::shared_ptr<const IndexStat> Find(std::string_view name) const;
  size_t size() const;
  // {name: stats map, ...}.
  ConfigMap StatsMap() const;

 private:
  mutable std::shared_mutex mu_;  // guards stats_
  std::map<std::string, std::shared_ptr<const IndexStat>, std::less<>> stats_;
};

// The process's registry.
IndexStats& indexStats();

}  // namespace trovel
