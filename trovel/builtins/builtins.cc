#include "trovel/builtins/builtins.h"

#include <mutex>

// Component packages: one include and one call each, in the order below.

namespace trovel::builtins {

void RegisterBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Analysis components.
    // Date-time parsers.
    // Key-value stores.
    // Index types.
  });
}

}  // namespace trovel::builtins
