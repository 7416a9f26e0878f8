#include "trovel/index/index_reader.h"

namespace trovel::index {

size_t TermFieldDoc::Size() const {
  size_t n = sizeof(TermFieldDoc) + Term.capacity() + ID.capacity();
  for (const TermFieldVector& v : Vectors)
    n += sizeof(TermFieldVector) + v.Field.capacity() + 8 * v.ArrayPositions.capacity();
  return n;
}

}  // namespace trovel::index
