// The table from field name to field index, the 16-bit number every row key carries. Any
// number of threads look names up at once; creating a name takes the table exclusively.
#pragma once

#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/base/status.h"

namespace trovel::index {

// A field index and whether the name was known before the call.
struct FieldLookup {
  uint16_t index = 0;
  bool existed = false;

  bool operator==(const FieldLookup&) const = default;
};

// The fields a caller asked for that the index knows, by index with the name each was asked by,
// in the order asked (unknown names dropped): what a visit of a document's terms hands on.
struct WantedFields {
  std::vector<std::pair<uint16_t, std::string_view>> Fields;

  bool Empty() const { return Fields.empty(); }
  // The name a term of field `index` is handed on under, or null when the field is not wanted.
  const std::string_view* NameOf(uint32_t index) const {
    for (const auto& [i, name] : Fields) {
      if (i == index)
        return &name;
    }
    return nullptr;
  }
};

class FieldCache {
 public:
  // One index holds at most this many distinct field names.
  static constexpr int kMaxFields = 65536;

  FieldCache() = default;
  FieldCache(const FieldCache&) = delete;
  FieldCache& operator=(const FieldCache&) = delete;

  // The index of `name`. An unknown name without creation gives {0, false} and adds nothing;
  // with creation it gets the next index and existed false. Two threads creating one name get
  // the same index, and exactly one of them sees existed false. Once every index is in use a
  // new name is refused with "too many fields: at most 65536 field names per index".
  Result<FieldLookup> FieldNamed(std::string_view name, bool createIfMissing);

  // Records a name with the index it already has in the store (loading an existing index).
  void AddExisting(std::string_view name, uint16_t index);

  // The name of a field index, or the empty text when none has it. The view stays valid for the
  // life of the cache.
  std::string_view FieldIndexed(uint16_t index) const;

  // Every name by index (empty text for indexes not given).
  std::vector<std::string> Names() const;

  // The known ones of `names`; the views are those of `names`.
  WantedFields Wanted(const std::vector<std::string>& names) const;

 private:
  // REQUIRES: mutex_ held exclusively.
  void addLocked(std::string_view name, uint16_t index);

  mutable std::shared_mutex mutex_;  // guards the four members below
  std::unordered_map<std::string, uint16_t, analysis::detail::StringHash,
                     analysis::detail::StringEq>
      fieldIndexes_;
  // Slot i points at the name of index i, or is null. Grows 16 slots past the highest index.
  std::vector<const std::string*> indexFields_;
  // Owns the names; a deque never moves its elements, so views handed out stay valid.
  std::deque<std::string> names_;
  int lastFieldIndex_ = -1;
};

}  // namespace trovel::index
