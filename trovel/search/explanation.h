// Explanation: why a hit got its score, as a tree of values with messages. Built only when a
// search asks for explanations; plain value type, owned by the hit that carries it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace trovel::search {

struct Explanation {
  double Value = 0;
  std::string Message;
  std::vector<Explanation> Children;

  bool operator==(const Explanation&) const = default;

  // {"value": ..., "message": ..., "children": [...]}, children left out when there are none.
  nlohmann::ordered_json ToJSON() const;
  // Indented text form, one node a line ("value message"), for tests and logs.
  std::string String() const;
};

}  // namespace trovel::search
