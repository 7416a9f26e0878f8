// The configuration value handed to component constructors: a string-keyed map of dynamically
// typed values (strings, numbers, booleans, lists, nested maps). A JSON value serves exactly.
#pragma once

#include <nlohmann/json.hpp>

namespace trovel {

using ConfigMap = nlohmann::json;

// An empty configuration object ({}), what "no configuration" means to a constructor.
inline ConfigMap EmptyConfig() { return ConfigMap::object(); }

}  // namespace trovel
