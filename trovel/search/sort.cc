#include "trovel/search/sort.h"

namespace trovel::search {

const std::vector<std::string>& ScoreSortValues() {
  static const std::vector<std::string> kValues = {"_score"};
  return kValues;
}

SortOrder::SortOrder(const SortOrder& other) { *this = other; }

SortOrder& SortOrder::operator=(const SortOrder& other) {
  if (this == &other)
    return *this;
  std::vector<std::unique_ptr<SearchSort>> sorts;
  sorts.reserve(other.sorts_.size());
  for (const auto& s : other.sorts_) sorts.push_back(s->Clone());
  sorts_ = std::move(sorts);
  return *this;
}

SortOrder SortOrder::ScoreDescending() {
  SortOrder o;
  o.Add(std::make_unique<SortScore>(true));
  return o;
}

void SortOrder::Reverse() {
  for (auto& s : sorts_) s->Reverse();
}

int SortOrder::Compare(const std::vector<bool>& cachedScoring, const std::vector<bool>& cachedDesc,
                       const DocumentMatch& i, const DocumentMatch& j) const {
  for (size_t k = 0; k < sorts_.size(); ++k) {
    int c = 0;
    if (cachedScoring[k]) {
      if (i.Score < j.Score)
        c = -1;
      else if (i.Score > j.Score)
        c = 1;
    } else {
      int r = i.Sort[k].compare(j.Sort[k]);
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (c == 0)
      continue;
    return cachedDesc[k] ? -c : c;
  }
  if (i.HitNumber < j.HitNumber)
    return -1;
  if (i.HitNumber > j.HitNumber)
    return 1;
  return 0;
}

nlohmann::ordered_json SortOrder::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& s : sorts_) j.push_back(s->ToJSON());
  return j;
}

Result<SortOrder> SortOrder::FromJSON(const nlohmann::json& j) {
  if (!j.is_array())
    return Status::Error("sort order must be a list");
  SortOrder o;
  for (const nlohmann::json& e : j) {
    if (e.is_string() && e.get_ref<const std::string&>() == "_score")
      o.Add(std::make_unique<SortScore>(false));
    else if (e.is_string() && e.get_ref<const std::string&>() == "-_score")
      o.Add(std::make_unique<SortScore>(true));
    else
      return Status::Errorf("unsupported sort criterion {}", e.dump());
  }
  return o;
}

}  // namespace trovel::search
