/*
 * Turns option bits into readable labels, putting a separator only before a label that follows
 * another: 11 gives "INDEXED, STORE, DV".
 */
#include "trovel/document/indexing_options.h"

namespace trovel::document {

std::string IndexingOptions::String() const {
  std::string rv;
  auto add = [&rv](bool set, const char* label) {
    if (!set)
      return;
    if (!rv.empty())
      rv += ", ";
    rv += label;
  };
  add(IsIndexed(), "INDEXED");
  add(IsStored(), "STORE");
  add(IncludeTermVectors(), "TV");
  add(IncludeDocValues(), "DV");
  return rv;
}

}  // namespace trovel::document
