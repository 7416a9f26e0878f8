// DocumentMatch, one hit flowing out of a searcher, and DocumentMatchPool, the per-search
// recycler of hit records. One search uses them on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/index/index_reader.h"
#include "trovel/search/explanation.h"

namespace trovel::search {

// Where a term occurred: token position, byte offsets and array positions.
struct Location {
  uint64_t Pos = 0;
  uint64_t Start = 0;
  uint64_t End = 0;
  std::vector<uint64_t> ArrayPositions;

  bool operator==(const Location&) const = default;
  // {"pos","start","end","array_positions" (left out when empty)}.
  nlohmann::ordered_json ToJSON() const;
};

// Array positions compared element by element (a shorter prefix first), then Pos.
bool LocationLess(const Location& a, const Location& b);

// A location gathered while searching, before it is filed under field and term.
struct FieldTermLocation {
  std::string Field;
  std::string Term;
  search::Location Location;
};

// term -> locations, and field -> that.
using TermLocationMap = std::map<std::string, std::vector<Location>>;
using FieldTermLocationMap = std::map<std::string, TermLocationMap>;

// The sort values of a hit, one per sort criterion. Either a list of its own, whose storage
// (often a slice of the pool's one block) is kept across Clear, or a borrowed read-only list
// shared by many hits (the constant "_score" list of a single-score sort).
class SortValues {
 public:
  SortValues() = default;
  SortValues(const SortValues& other);
  SortValues& operator=(const SortValues& other);
  // Moving copies the values into storage of the target's own: the source's storage may be a
  // pool block that dies with the pool.
  // NOLINTNEXTLINE(performance-move-constructor-init): the copy is the point
  SortValues(SortValues&& other) noexcept : SortValues(static_cast<const SortValues&>(other)) {}
  SortValues& operator=(SortValues&& other) noexcept {
    return *this = static_cast<const SortValues&>(other);
  }

  size_t size() const { return shared_ != nullptr ? shared_->size() : len_; }
  bool empty() const { return size() == 0; }
  const std::string& operator[](size_t i) const {
    return shared_ != nullptr ? (*shared_)[i] : data_[i];
  }
  std::vector<std::string> ToVector() const;

  void Append(std::string_view value);
  // Borrows `list`, which must outlive every use of this hit.
  void Share(const std::vector<std::string>* list) {
    len_ = 0;
    shared_ = list;
  }
  bool Shared() const { return shared_ != nullptr; }
  // Empties the list, keeping its own storage.
  void Clear() {
    len_ = 0;
    shared_ = nullptr;
  }
  // Uses `slots` (owned by the caller, outliving this list) as the first storage.
  void UseSlots(std::string* slots, size_t n) {
    data_ = slots;
    cap_ = n;
    len_ = 0;
    shared_ = nullptr;
  }

  bool operator==(const SortValues& other) const;

 private:
  std::string* data_ = nullptr;  // slots, or grown_.data()
  size_t cap_ = 0;
  size_t len_ = 0;
  std::vector<std::string> grown_;
  const std::vector<std::string>* shared_ = nullptr;
};

// One hit. Records come from a DocumentMatchPool and go back to it with Put; a searcher that
// returns a hit hands it over to its caller, who keeps it or puts it back.
struct DocumentMatch {
  // Name of the index the hit came from (set by the engine facade).
  std::string Index;
  // External document ID; empty until loaded.
  std::string ID;
  index::IndexInternalID IndexInternalID;
  double Score = 0;
  // Score explanation, only when explaining.
  std::unique_ptr<Explanation> Expl;
  // Term positions, built from FieldTermLocations by Complete.
  FieldTermLocationMap Locations;
  std::map<std::string, std::vector<std::string>> Fragments;
  SortValues Sort;
  std::map<std::string, nlohmann::json> Fields;
  // 1-based order in which the collector saw the hit.
  uint64_t HitNumber = 0;
  // Positions gathered while searching.
  std::vector<FieldTermLocation> FieldTermLocations;

  DocumentMatch();
  DocumentMatch(const DocumentMatch& other);
  DocumentMatch& operator=(const DocumentMatch& other);
  DocumentMatch(DocumentMatch&&) noexcept = default;
  DocumentMatch& operator=(DocumentMatch&&) noexcept = default;

  // Zeroes every field but keeps the storage of IndexInternalID, Sort and FieldTermLocations,
  // each emptied.
  void Reset();

  // Files FieldTermLocations under Locations[field][term] in order, sorting each list and
  // dropping exact duplicates when they arrived out of order; then empties FieldTermLocations.
  void Complete();

  // "[%s-%f]": internal ID and score.
  std::string String() const;

  // {"index" (omitted when empty), "id", "score", "explanation" (when present), "locations",
  // "fragments" (omitted when empty), "sort", "fields" (omitted when empty)}.
  nlohmann::ordered_json ToJSON() const;
};

// Defaulted here rather than in the class, which makes it user-provided: value-initialisation
// (vector::resize, make_unique<DocumentMatch[]>) then runs the member initialisers alone,
// without zeroing the whole record first.
inline DocumentMatch::DocumentMatch() = default;

// Hits; see DocumentMatchCollectionLess for the order that puts higher scores first.
using DocumentMatchCollection = std::vector<DocumentMatch*>;
inline bool DocumentMatchCollectionLess(const DocumentMatch* a, const DocumentMatch* b) {
  return a->Score > b->Score;
}

// The hit records of one search. Owns every record it ever handed out, so hits stay valid until
// the pool dies, wherever they are held. Used by one thread.
class DocumentMatchPool {
 public:
  // Called when no record is free; returns a record the pool then owns.
  using TooSmallFunc = std::function<DocumentMatch*(DocumentMatchPool& pool)>;

  // `size` records made in one block, all free, each with room for `sortSize` sort values taken
  // from one shared block of strings.
  DocumentMatchPool(size_t size, size_t sortSize);
  DocumentMatchPool(const DocumentMatchPool&) = delete;
  DocumentMatchPool& operator=(const DocumentMatchPool&) = delete;

  // A free record (the most recently freed first); when none is free, TooSmall(*this). Never
  // fails.
  DocumentMatch* Get() {
    if (avail_.empty())
      return TooSmall(*this);
    DocumentMatch* d = avail_.back();
    avail_.pop_back();
    return d;
  }

  // Resets `d` and makes it free again; null is ignored. `d` must come from this pool.
  void Put(DocumentMatch* d) {
    if (d == nullptr)
      return;
    d->Reset();
    avail_.push_back(d);
  }

  // A fresh zeroed record owned by this pool, with room for the pool's sort size.
  DocumentMatch* MakeFresh();

  size_t Available() const { return avail_.size(); }
  // Records made so far, block and fresh ones together.
  size_t Made() const { return blockSize_ + extra_.size(); }

  // By default the pool's MakeFresh.
  TooSmallFunc TooSmall;

 private:
  size_t blockSize_;
  size_t sortSize_;
  std::unique_ptr<DocumentMatch[]> block_;
  std::unique_ptr<std::string[]> sortBlock_;
  std::vector<std::unique_ptr<DocumentMatch>> extra_;
  std::vector<std::unique_ptr<std::string[]>> extraSort_;
  std::vector<DocumentMatch*> avail_;
};

}  // namespace trovel::search
