/*
 * Builds the table in two steps: Add collects each term's bytes, first code point, length and
 * signature, and Finish sorts these records and rewrites the bytes in bucket order, so that Visit
 * can search them.
 */
#include "trovel/index/spelling_table.h"

#include "trovel/base/utf8.h"

namespace trovel::index {

void SpellingTable::Add(std::string_view term, uint32_t ref) {
  if (term.empty())
    return;
  Pending p{0, 0, 0, static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(term.size()), ref};
  for (size_t i = 0; i < term.size();) {
    const utf8::Decoded d = utf8::Decode(term.substr(i));
    if (p.length == 0)
      p.first = d.CodePoint;
    p.sig |= Bit(d.CodePoint);
    ++p.length;
    i += d.Width;
  }
  bytes_.append(term);
  pending_.push_back(p);
}

void SpellingTable::Finish() {
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
    return a.first != b.first ? a.first < b.first : a.length < b.length;
  });
  std::string bytes;
  bytes.reserve(bytes_.size());
  entries_.clear();
  entries_.reserve(pending_.size() + 1);
  buckets_.clear();
  for (const Pending& p : pending_) {
    // "car", "cat" and "cart" give bucket (c, 3) over entries 0 to 2 and (c, 4) over 2 to 3, ends
    // exclusive.
    if (buckets_.empty() || buckets_.back().first != p.first || buckets_.back().length != p.length)
      buckets_.push_back({p.first, p.length, static_cast<uint32_t>(entries_.size()), 0});
    entries_.push_back({p.sig, static_cast<uint32_t>(bytes.size()), p.ref});
    bytes.append(bytes_, p.at, p.size);
    buckets_.back().end = static_cast<uint32_t>(entries_.size());
  }
  // Visit takes a term's end from the next entry's offset, so the last term needs one after it.
  entries_.push_back({0, static_cast<uint32_t>(bytes.size()), 0});
  bytes_ = std::move(bytes);
  bytes_.shrink_to_fit();
  buckets_.shrink_to_fit();
  // With the records gone, a second Finish would leave the table empty.
  pending_ = std::vector<Pending>();
}

}  // namespace trovel::index
