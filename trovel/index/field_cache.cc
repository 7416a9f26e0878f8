/*
 * Maps field names to 16-bit indexes and back under one reader-writer lock. Lookups share the
 * lock; additions hold it exclusively and go through addLocked, which updates the name store and
 * both directions together.
 */
#include "trovel/index/field_cache.h"

#include <mutex>

namespace trovel::index {

// The result's flag tells whether the name was already known; a newly created field returns its
// index with false.
Result<FieldLookup> FieldCache::FieldNamed(std::string_view name, bool createIfMissing) {
  {
    std::shared_lock lock(mutex_);
    auto it = fieldIndexes_.find(name);
    if (it != fieldIndexes_.end())
      return FieldLookup{it->second, true};
  }
  if (!createIfMissing)
    return FieldLookup{0, false};
  std::unique_lock lock(mutex_);
  // Another thread may have added the name between the two locks.
  auto it = fieldIndexes_.find(name);
  if (it != fieldIndexes_.end())
    return FieldLookup{it->second, true};
  // Tested before the narrowing cast, which would turn 65536 into 0.
  if (lastFieldIndex_ + 1 >= kMaxFields)
    return Status::Error("too many fields: at most 65536 field names per index");
  const uint16_t index = static_cast<uint16_t>(lastFieldIndex_ + 1);
  addLocked(name, index);
  return FieldLookup{index, false};
}

WantedFields FieldCache::Wanted(const std::vector<std::string>& names) const {
  WantedFields wanted;
  wanted.Fields.reserve(names.size());
  std::shared_lock lock(mutex_);
  for (const std::string& name : names) {
    auto it = fieldIndexes_.find(name);
    // Unknown names are skipped, so the result may be shorter than the request.
    if (it != fieldIndexes_.end())
      wanted.Fields.emplace_back(it->second, name);
  }
  return wanted;
}

void FieldCache::AddExisting(std::string_view name, uint16_t index) {
  std::unique_lock lock(mutex_);
  addLocked(name, index);
}

// The caller must hold mutex_ exclusively.
void FieldCache::addLocked(std::string_view name, uint16_t index) {
  // indexFields_ keeps the address of this string, so elements of names_ must not move as it
  // grows.
  const std::string& owned = names_.emplace_back(name);
  fieldIndexes_.insert_or_assign(owned, index);
  // Grows with slack: index 20 makes 36 slots, with null marking those unused.
  if (indexFields_.size() < static_cast<size_t>(index) + 1)
    indexFields_.resize(static_cast<size_t>(index) + 16, nullptr);
  indexFields_[index] = &owned;
  if (index > lastFieldIndex_)
    lastFieldIndex_ = index;
}

std::string_view FieldCache::FieldIndexed(uint16_t index) const {
  std::shared_lock lock(mutex_);
  if (index >= indexFields_.size() || indexFields_[index] == nullptr)
    return {};
  return *indexFields_[index];
}

std::vector<std::string> FieldCache::Names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(lastFieldIndex_) + 1);
  // Gaps become empty strings, so a name's position stays equal to its index.
  for (int i = 0; i <= lastFieldIndex_; ++i)
    out.emplace_back(indexFields_[static_cast<size_t>(i)] ? *indexFields_[static_cast<size_t>(i)]
                                                          : std::string());
  return out;
}

}  // namespace trovel::index
