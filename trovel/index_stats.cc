/*
 * Maps index names to statistics records behind a reader-writer lock: changes take it exclusively,
 * lookups and the combined dump share it. The dump calls into each listed index while holding the
 * lock, so an index has to leave the registry before it is destroyed.
 */
#include "trovel/index_stats.h"

#include <mutex>

#include "trovel/index.h"

namespace trovel {

ConfigMap IndexStat::StatsMap() const { return index_->StatsMap(); }

void IndexStats::Register(const std::string& name, std::shared_ptr<const IndexStat> stat) {
  std::unique_lock lock(mu_);
  stats_[name] = std::move(stat);
}

void IndexStats::UnRegister(const std::string& name, const IndexStat* stat) {
  std::unique_lock lock(mu_);
  auto it = stats_.find(name);
  if (it != stats_.end() && it->second.get() == stat)
    stats_.erase(it);
}

std::shared_ptr<const IndexStat> IndexStats::Find(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = stats_.find(name);
  return it == stats_.end() ? nullptr : it->second;
}

size_t IndexStats::size() const {
  std::shared_lock lock(mu_);
  return stats_.size();
}

ConfigMap IndexStats::StatsMap() const {
  std::shared_lock lock(mu_);
  ConfigMap m = ConfigMap::object();
  for (const auto& [name, stat] : stats_) m[name] = stat->StatsMap();
  return m;
}

IndexStats& indexStats() {
  // Never deleted, so the registry stays usable by code that runs during static destruction.
  static IndexStats* const stats = new IndexStats();
  return *stats;
}

}  // namespace trovel
