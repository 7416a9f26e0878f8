/*
 * Implements hit records, their sort values and the pool that recycles them. A searcher takes a
 * record from the pool and fills it, and Reset readies it for reuse when it is put back. Positions
 * gathered during the search stay in a flat list until Complete files them by field and term. Sort
 * values start out in strings owned by the pool, so copying or moving a record must never carry
 * those pointers along.
 */
#include "trovel/search/document_match.h"

#include <fmt/format.h>

#include <algorithm>

namespace trovel::search {

nlohmann::ordered_json Location::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["pos"] = Pos;
  j["start"] = Start;
  j["end"] = End;
  if (!ArrayPositions.empty())
    j["array_positions"] = ArrayPositions;
  return j;
}

// Start and End play no part in the order. Array positions [1] come before [1, 0], and [0, 9]
// before [1], whatever Pos says; Pos decides only when the array positions are equal.
bool LocationLess(const Location& a, const Location& b) {
  size_t n = std::min(a.ArrayPositions.size(), b.ArrayPositions.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.ArrayPositions[i] != b.ArrayPositions[i])
      return a.ArrayPositions[i] < b.ArrayPositions[i];
  }
  if (a.ArrayPositions.size() != b.ArrayPositions.size())
    return a.ArrayPositions.size() < b.ArrayPositions.size();
  return a.Pos < b.Pos;
}

SortValues::SortValues(const SortValues& other) { *this = other; }

SortValues& SortValues::operator=(const SortValues& other) {
  // Without this check, self-assignment would empty the list before copying from it.
  if (this == &other)
    return *this;
  if (other.shared_ != nullptr) {
    // A borrowed list stays borrowed: only the pointer is copied, so the list must outlive the
    // copy too.
    Share(other.shared_);
    return *this;
  }
  len_ = 0;
  shared_ = nullptr;
  for (size_t i = 0; i < other.len_; ++i) Append(other.data_[i]);
  return *this;
}

std::vector<std::string> SortValues::ToVector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

void SortValues::Append(std::string_view value) {
  if (shared_ != nullptr) {
    // Leave the shared list alone: copy its values into storage of our own first.
    const std::vector<std::string>* shared = shared_;
    // Has to be cleared before the loop, or each nested Append would find the list still shared
    // and start over.
    shared_ = nullptr;
    len_ = 0;
    for (const std::string& s : *shared) Append(s);
  }
  if (len_ == cap_) {
    // Capacity goes 0, 2, 4, 8 for a list without slots. One given slots fills those first, then
    // moves to its own vector and leaves the slots unused.
    size_t newCap = std::max<size_t>(cap_ * 2, 2);
    std::vector<std::string> grown(newCap);
    // The strings move out before grown_ is replaced, because data_ may point into its old
    // contents.
    for (size_t i = 0; i < len_; ++i) grown[i] = std::move(data_[i]);
    grown_ = std::move(grown);
    data_ = grown_.data();
    cap_ = newCap;
  }
  // Assigning into an existing string lets a recycled record reuse that string's buffer.
  data_[len_++].assign(value.data(), value.size());
}

bool SortValues::operator==(const SortValues& other) const {
  if (size() != other.size())
    return false;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != other[i])
      return false;
  }
  return true;
}

DocumentMatch::DocumentMatch(const DocumentMatch& other)
    : Index(other.Index),
      ID(other.ID),
      IndexInternalID(other.IndexInternalID),
      Score(other.Score),
      Expl(other.Expl ? std::make_unique<Explanation>(*other.Expl) : nullptr),
      Locations(other.Locations),
      Fragments(other.Fragments),
      Sort(other.Sort),
      Fields(other.Fields),
      HitNumber(other.HitNumber),
      FieldTermLocations(other.FieldTermLocations) {}

DocumentMatch& DocumentMatch::operator=(const DocumentMatch& other) {
  if (this != &other) {
    // The copy is made in full first, so if it throws, the target is unchanged.
    DocumentMatch copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void DocumentMatch::Reset() {
  Index.clear();
  ID.clear();
  IndexInternalID.clear();
  Score = 0;
  Expl.reset();
  if (!Locations.empty())
    Locations.clear();
  if (!Fragments.empty())
    Fragments.clear();
  Sort.Clear();
  if (!Fields.empty())
    Fields.clear();
  HitNumber = 0;
  FieldTermLocations.clear();
}

void DocumentMatch::Complete() {
  if (FieldTermLocations.empty())
    return;
  bool needsDedupe = false;
  for (FieldTermLocation& ftl : FieldTermLocations) {
    std::vector<Location>& list = Locations[ftl.Field][ftl.Term];
    // Compared before the move below empties the location. Equal neighbours do not set the flag,
    // so duplicates that arrive in order are kept.
    if (!list.empty() && LocationLess(ftl.Location, list.back()))
      needsDedupe = true;
    list.push_back(std::move(ftl.Location));
  }
  // One late arrival makes every list get sorted. Positions 5, 2, 5 become 2, 5, 5 and then 2, 5.
  // Duplicates must match in all members, so locations that differ only in Start or End both stay.
  if (needsDedupe) {
    for (auto& [field, terms] : Locations) {
      for (auto& [term, list] : terms) {
        std::stable_sort(list.begin(), list.end(), LocationLess);
        list.erase(std::unique(list.begin(), list.end()), list.end());
      }
    }
  }
  FieldTermLocations.clear();
}

std::string DocumentMatch::String() const {
  // The score prints with six decimals: ID "a" with score 1.5 gives "[a-1.500000]".
  return fmt::format("[{}-{:f}]", IndexInternalID, Score);
}

nlohmann::ordered_json DocumentMatch::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!Index.empty())
    j["index"] = Index;
  j["id"] = ID;
  j["score"] = Score;
  if (Expl)
    j["explanation"] = Expl->ToJSON();
  if (!Locations.empty()) {
    nlohmann::ordered_json locs = nlohmann::ordered_json::object();
    for (const auto& [field, terms] : Locations) {
      nlohmann::ordered_json byTerm = nlohmann::ordered_json::object();
      for (const auto& [term, list] : terms) {
        nlohmann::ordered_json arr = nlohmann::ordered_json::array();
        for (const Location& l : list) arr.push_back(l.ToJSON());
        byTerm[term] = std::move(arr);
      }
      locs[field] = std::move(byTerm);
    }
    j["locations"] = std::move(locs);
  }
  if (!Fragments.empty())
    j["fragments"] = Fragments;
  nlohmann::ordered_json sort = nlohmann::ordered_json::array();
  for (size_t i = 0; i < Sort.size(); ++i) sort.push_back(Sort[i]);
  j["sort"] = std::move(sort);
  if (!Fields.empty()) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const auto& [name, value] : Fields)
      fields[name] = nlohmann::ordered_json::parse(value.dump());
    j["fields"] = std::move(fields);
  }
  return j;
}

DocumentMatchPool::DocumentMatchPool(size_t size, size_t sortSize)
    : TooSmall([](DocumentMatchPool& pool) { return pool.MakeFresh(); }),
      blockSize_(size),
      sortSize_(sortSize),
      block_(size > 0 ? std::make_unique<DocumentMatch[]>(size) : nullptr),
      sortBlock_(size * sortSize > 0 ? std::make_unique<std::string[]>(size * sortSize) : nullptr) {
  avail_.reserve(size);
  // Handed out from the back: put the block in reverse so the first Get takes block_[0].
  for (size_t i = size; i-- > 0;) {
    if (sortSize > 0)
      block_[i].Sort.UseSlots(&sortBlock_[i * sortSize], sortSize);
    avail_.push_back(&block_[i]);
  }
}

// The new record is not put on the free list, since it goes straight to the caller; it becomes
// available only after Put. The pool keeps ownership, and the raw pointers stay valid as the
// owning vectors grow, because only the unique_ptrs move.
DocumentMatch* DocumentMatchPool::MakeFresh() {
  auto d = std::make_unique<DocumentMatch>();
  if (sortSize_ > 0) {
    auto slots = std::make_unique<std::string[]>(sortSize_);
    d->Sort.UseSlots(slots.get(), sortSize_);
    extraSort_.push_back(std::move(slots));
  }
  DocumentMatch* raw = d.get();
  extra_.push_back(std::move(d));
  return raw;
}

}  // namespace trovel::search
