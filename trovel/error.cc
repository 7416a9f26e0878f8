/*
 * Keeps one Status per error code in a table indexed by the code's number, so the entries must
 * stay in the order of the enum.
 */
#include "trovel/error.h"

#include <array>

namespace trovel {

const Status& ErrorOf(Error code) {
  static const std::array<Status, 11> kErrors = {
      Status::Error("cannot create new index, path already exists"),
      Status::Error("cannot open index, path does not exist"),
      Status::Error("cannot open index, metadata missing"),
      Status::Error("cannot open index, metadata corrupt"),
      Status::Error("unknown storage type"),
      Status::Error("index is closed"),
      Status::Error("cannot perform single index operation on multiple index alias"),
      Status::Error("cannot perform operation on empty alias"),
      Status::Error("unknown index type"),
      Status::Error("document ID cannot be empty"),
      Status::Error("index read inconsistency detected"),
  };
  // A code outside 0 to 10 makes at() throw std::out_of_range instead of reading past the table.
  return kErrors.at(static_cast<size_t>(code));
}

}  // namespace trovel
