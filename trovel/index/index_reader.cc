/*
 * Gives readers that deliver one posting at a time working defaults for the batch, filter and
 * handle calls, which fall back to Next or to a plain term lookup.
 */
#include "trovel/index/index_reader.h"

#include <limits>

namespace trovel::index {

size_t TermFieldDoc::Size() const {
  // Counts capacity, not length, because Reset empties the strings but keeps their storage.
  size_t n = sizeof(TermFieldDoc) + Term.capacity() + ID.capacity();
  for (const TermFieldVector& v : Vectors)
    n += sizeof(TermFieldVector) + v.Field.capacity() + 8 * v.ArrayPositions.capacity();
  return n;
}

Result<size_t> TermFieldReader::NextBatch(TermFieldDocBatch& batch) {
  batch.Clear();
  TermFieldDoc doc;
  while (batch.Size < TermFieldDocBatch::kCapacity) {
    // Next appends to the ID, so without this the IDs "a" and "b" would arrive as "a" and "ab".
    doc.Reset();
    TROVEL_ASSIGN_OR_RETURN(TermFieldDoc * p, Next(&doc));
    if (p == nullptr)
      break;
    batch.Add(p->ID, p->Freq, p->Norm);
  }
  batch.Seal();
  return batch.Size;
}

Result<size_t> TermFieldReader::NextBatchFiltered(TermFieldDocBatch& batch,
                                                  PostingFilter& /*filter*/, bool* /*leftOut*/) {
  // *leftOut is not written here, so the caller must set it to false beforehand.
  return NextBatch(batch);
}

Result<std::unique_ptr<index::TermFieldReader>> IndexReader::TermFieldReaderAt(
    std::string_view term, uint64_t /*handle*/, std::string_view field, bool includeFreq,
    bool includeNorm, bool includeTermVectors) {
  return TermFieldReader(term, field, includeFreq, includeNorm, includeTermVectors);
}

Result<size_t> TermFieldReader::NextNumbers(NumberBatch& /*batch*/, PostingFilter* /*filter*/,
                                            bool* /*leftOut*/) {
  return Status::Error("this reader gives no document numbers");
}

double TermFieldReader::MaxImpactIn(std::string_view /*first*/, std::string_view /*last*/) const {
  // No impact exceeds infinity, so a caller comparing against this bound can rule no run out.
  return std::numeric_limits<double>::infinity();
}

Status FieldTermsDocValueReader::VisitDocValues(std::string_view id,
                                                const DocumentFieldTermVisitor& visitor) {
  return reader_->DocumentVisitFieldTerms(id, fields_, visitor);
}

}  // namespace trovel::index
