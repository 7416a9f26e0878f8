// Sort order of search results: a list of criteria, compared in turn, with the order in which
// the collector saw the hits as the final, never reversed, tie-break. Immutable while a search
// runs; a collector reads it from one thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/status.h"
#include "trovel/search/document_match.h"

namespace trovel::search {

// One sort criterion.
class SearchSort {
 public:
  virtual ~SearchSort() = default;
  // Sees each (field, term) of a hit's document before Value is asked, for field sorts.
  virtual void UpdateVisitor(std::string_view field, std::string_view term) = 0;
  virtual std::string Value(const DocumentMatch& hit) const = 0;
  virtual bool Descending() const = 0;
  virtual bool RequiresDocID() const = 0;
  virtual bool RequiresScoring() const = 0;
  virtual std::vector<std::string> RequiresFields() const = 0;
  virtual void Reverse() = 0;
  virtual std::unique_ptr<SearchSort> Clone() const = 0;
  virtual nlohmann::ordered_json ToJSON() const = 0;
};

// Sorting by score: value "_score"; JSON "-_score" when descending, else "_score".
class SortScore final : public SearchSort {
 public:
  explicit SortScore(bool desc = false) : Desc(desc) {}

  void UpdateVisitor(std::string_view, std::string_view) override {}
  std::string Value(const DocumentMatch&) const override { return "_score"; }
  bool Descending() const override { return Desc; }
  bool RequiresDocID() const override { return false; }
  bool RequiresScoring() const override { return true; }
  std::vector<std::string> RequiresFields() const override { return {}; }
  void Reverse() override { Desc = !Desc; }
  std::unique_ptr<SearchSort> Clone() const override { return std::make_unique<SortScore>(Desc); }
  nlohmann::ordered_json ToJSON() const override { return Desc ? "-_score" : "_score"; }

  bool Desc;
};

// The constant sort-value list {"_score"} that every hit of a single-score sort shares.
const std::vector<std::string>& ScoreSortValues();

// A list of criteria. Copies share the criteria, which never change while shared: Add and
// Reverse give this order a list of its own first (clones), so a copy never sees them. Any
// thread may copy or read an order; one changes it only while no other thread uses that object.
class SortOrder {
 public:
  SortOrder() = default;

  // Score descending, the order of a plain relevance search. Every such order shares one list,
  // made once, so making or copying one allocates nothing.
  static SortOrder ScoreDescending();

  void Add(std::unique_ptr<SearchSort> sort);
  size_t size() const { return sorts_ == nullptr ? 0 : sorts_->sorts.size(); }
  bool empty() const { return size() == 0; }
  // Criteria may be shared by copies; one that keeps state while a search runs (UpdateVisitor)
  // is used through a Clone of the caller's own.
  const SearchSort& operator[](size_t i) const { return *sorts_->sorts[i]; }

  // Flips every criterion.
  void Reverse();

  // Negative when i ranks before j, positive when after, 0 only for the same hit number.
  // Criterion by criterion: scores (0 when equal or not numbers) when it RequiresScoring(), else
  // sort values compared bytewise, negated when Descending(); then the lower HitNumber first.
  int Compare(const DocumentMatch& i, const DocumentMatch& j) const;

  nlohmann::ordered_json ToJSON() const;
  // A list of strings, each "_score" or "-_score". Other sort kinds are not supported here.
  static Result<SortOrder> FromJSON(const nlohmann::json& j);

 private:
  // The criteria, and what Compare asks of each, noted as each is added.
  struct Criteria {
    std::vector<std::unique_ptr<SearchSort>> sorts;
    std::vector<bool> scoring;
    std::vector<bool> desc;

    void Add(std::unique_ptr<SearchSort> sort);
  };
  explicit SortOrder(std::shared_ptr<const Criteria> sorts) : sorts_(std::move(sorts)) {}
  // Clones of the criteria, each reversed when `reverse`, for a change that no copy may see.
  std::unique_ptr<Criteria> cloneCriteria(bool reverse) const;

  // Null when empty.
  std::shared_ptr<const Criteria> sorts_;
};

}  // namespace trovel::search
