/*
 * Ranks hits by a list of criteria and converts that list to and from JSON. Each list is filled
 * through Criteria::Add, which records beside each criterion the two flags Compare reads. Add and
 * Reverse build a fresh list and then swap the pointer, so other holders keep the old one.
 */
#include "trovel/search/sort.h"

namespace trovel::search {

const std::vector<std::string>& ScoreSortValues() {
  static const std::vector<std::string> kValues = {"_score"};
  return kValues;
}

SortOrder SortOrder::ScoreDescending() {
  // Never freed, so the orders point at it without owning it: a copy then touches no reference
  // count, which every search's requests would otherwise share across threads.
  static const Criteria* const kCriteria = [] {
    auto* c = new Criteria;
    c->Add(std::make_unique<SortScore>(true));
    return c;
  }();
  // Aliasing an empty shared_ptr gives a non-null pointer with no control block, so size() still
  // sees one criterion.
  return SortOrder(std::shared_ptr<const Criteria>(std::shared_ptr<const Criteria>(), kCriteria));
}

void SortOrder::Criteria::Add(std::unique_ptr<SearchSort> sort) {
  // Both flags are read before the move below empties `sort`; index k must mean the same criterion
  // in all three vectors.
  scoring.push_back(sort->RequiresScoring());
  desc.push_back(sort->Descending());
  sorts.push_back(std::move(sort));
}

std::unique_ptr<SortOrder::Criteria> SortOrder::cloneCriteria(bool reverse) const {
  auto c = std::make_unique<Criteria>();
  for (size_t k = 0; k < size(); ++k) {
    std::unique_ptr<SearchSort> s = (*this)[k].Clone();
    // Must come before Add, which records Descending() once; flipping later would leave `desc`
    // stale.
    if (reverse)
      s->Reverse();
    c->Add(std::move(s));
  }
  return c;
}

void SortOrder::Add(std::unique_ptr<SearchSort> sort) {
  std::unique_ptr<Criteria> c = cloneCriteria(false);
  c->Add(std::move(sort));
  sorts_ = std::move(c);
}

void SortOrder::Reverse() {
  if (!empty())
    sorts_ = cloneCriteria(true);
}

int SortOrder::Compare(const DocumentMatch& i, const DocumentMatch& j) const {
  for (size_t k = 0; k < size(); ++k) {
    int c = 0;
    if (sorts_->scoring[k]) {
      if (i.Score < j.Score)
        c = -1;
      else if (i.Score > j.Score)
        c = 1;
    } else {
      // Sort needs an entry at k only for criteria that don't score.
      int r = i.Sort[k].compare(j.Sort[k]);
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (c == 0)
      continue;
    // Scores 2 and 1 give c = 1, negated to -1 when descending, so i ranks first.
    return sorts_->desc[k] ? -c : c;
  }
  if (i.HitNumber < j.HitNumber)
    return -1;
  if (i.HitNumber > j.HitNumber)
    return 1;
  return 0;
}

nlohmann::ordered_json SortOrder::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (size_t k = 0; k < size(); ++k) j.push_back((*this)[k].ToJSON());
  return j;
}

Result<SortOrder> SortOrder::FromJSON(const nlohmann::json& j) {
  if (!j.is_array())
    return Status::Error("sort order must be a list");
  auto c = std::make_shared<Criteria>();
  for (const nlohmann::json& e : j) {
    if (e.is_string() && e.get_ref<const std::string&>() == "_score")
      c->Add(std::make_unique<SortScore>(false));
    else if (e.is_string() && e.get_ref<const std::string&>() == "-_score")
      c->Add(std::make_unique<SortScore>(true));
    else
      return Status::Errorf("unsupported sort criterion {}", e.dump());
  }
  // Keeps the pointer null for an empty list.
  if (c->sorts.empty())
    return SortOrder();
  return SortOrder(std::move(c));
}

}  // namespace trovel::search
