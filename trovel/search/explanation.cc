/*
 * Writes an explanation tree as JSON or as indented text, recursing so that a parent comes before
 * its children and children keep their stored order.
 */
#include "trovel/search/explanation.h"

#include <fmt/format.h>

namespace trovel::search {

nlohmann::ordered_json Explanation::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["value"] = Value;
  j["message"] = Message;
  if (!Children.empty()) {
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const Explanation& c : Children) children.push_back(c.ToJSON());
    j["children"] = std::move(children);
  }
  return j;
}

namespace {

void appendText(const Explanation& e, int depth, std::string& out) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += fmt::format("{:f} {}\n", e.Value, e.Message);
  for (const Explanation& c : e.Children) appendText(c, depth + 1, out);
}

}  // namespace

std::string Explanation::String() const {
  std::string out;
  appendText(*this, 0, out);
  return out;
}

}  // namespace trovel::search
