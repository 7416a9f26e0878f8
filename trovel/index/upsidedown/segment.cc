#include "trovel/index/upsidedown/segment.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_map>
#include <utility>

#include "trovel/base/coding.h"
#include "trovel/index/upsidedown/rows.h"

namespace trovel::index::upsidedown {

namespace {

// A dictionary term while the segment is built.
struct PendingTerm {
  std::string term;
  Segment::TermInfo info;
};

}  // namespace

class SegmentBuilder {
 public:
  static Result<std::shared_ptr<const Segment>> build(const store::KVReader& kv) {
    auto seg = std::make_shared<Segment>();
    TROVEL_RETURN_IF_ERROR(numberDocuments(kv, *seg));
    std::vector<std::vector<PendingTerm>> terms;
    TROVEL_RETURN_IF_ERROR(readDictionaries(kv, terms));
    seg->fields_.resize(terms.size());
    TROVEL_RETURN_IF_ERROR(readPostings(kv, *seg, terms));
    for (size_t f = 0; f < terms.size(); ++f) writeDictionary(terms[f], seg->fields_[f]);
    seg->postings_.shrink_to_fit();
    seg->skips_.shrink_to_fit();
    return std::shared_ptr<const Segment>(std::move(seg));
  }

 private:
  // The back index rows, in key order, are the documents in ID order.
  static Status numberDocuments(const store::KVReader& kv, Segment& seg) {
    const char prefix = kBackIndexPrefix;
    std::unique_ptr<store::KVIterator> it = kv.PrefixIterator(std::string_view(&prefix, 1));
    for (; it->Valid(); it->Next()) {
      const std::string_view id = it->Key().substr(1);
      if (id.find(kByteSeparator) != std::string_view::npos)
        return Status::Error("segment: a document ID holds a 0xff byte");
      if (seg.idEnd_.size() >= std::numeric_limits<uint32_t>::max() ||
          seg.ids_.size() + id.size() > std::numeric_limits<uint32_t>::max())
        return Status::Error("segment: too many documents");
      seg.ids_.append(id);
      seg.idEnd_.push_back(static_cast<uint32_t>(seg.ids_.size()));
    }
    seg.ids_.shrink_to_fit();
    seg.idEnd_.shrink_to_fit();
    return it->Close().status();
  }

  static Status readDictionaries(const store::KVReader& kv,
                                 std::vector<std::vector<PendingTerm>>& terms) {
    const char prefix = kDictionaryPrefix;
    std::unique_ptr<store::KVIterator> it = kv.PrefixIterator(std::string_view(&prefix, 1));
    for (; it->Valid(); it->Next()) {
      const std::string_view key = it->Key();
      if (key.size() < 3)
        return Status::Error("segment: short dictionary key");
      const uint16_t field = DecodeFixed16(key.data() + 1);
      TROVEL_ASSIGN_OR_RETURN(uint64_t count, dictionaryRowParseV(it->Value()));
      if (terms.size() <= field)
        terms.resize(size_t{field} + 1);
      PendingTerm& t = terms[field].emplace_back();
      t.term.assign(key.substr(3));
      t.info.Count = count;
    }
    return it->Close().status();
  }

  // The term frequency rows come by field, then term (a term that begins another comes after
  // it: the separator is 0xff), then document ID, so each term's postings arrive whole and in
  // document order.
  static Status readPostings(const store::KVReader& kv, Segment& seg,
                             std::vector<std::vector<PendingTerm>>& terms) {
    std::unordered_map<std::string_view, uint32_t> numberOf;
    numberOf.reserve(seg.DocCount());
    for (uint32_t n = 0; n < seg.DocCount(); ++n) numberOf.emplace(seg.DocID(n), n);
    const uint32_t docs = seg.DocCount();
    // Norm bits by field and document, checked to be one per document and field.
    std::vector<std::vector<uint32_t>> normBits(terms.size());
    std::vector<std::vector<bool>> normSet(terms.size());

    const char prefix = kTermFrequencyPrefix;
    std::unique_ptr<store::KVIterator> it = kv.PrefixIterator(std::string_view(&prefix, 1));
    PendingTerm* current = nullptr;
    std::string currentKey;  // 't' field term 0xff of the term being read
    bool skipping = false;   // the term has no dictionary row: its rows are never read
    uint32_t prev = 0;
    uint64_t start = 0;
    uint32_t inGroup = 0;
    const auto finishTerm = [&] {
      if (current == nullptr)
        return;
      Segment::TermInfo& info = current->info;
      if (info.NumPostings > Segment::kPostingGroup && inGroup > 0) {
        seg.skips_.push_back({prev, static_cast<uint32_t>(seg.postings_.size() - start)});
      } else if (info.NumPostings <= Segment::kPostingGroup) {
        // One group: no skip entries.
        seg.skips_.resize(info.Skips);
      }
      current = nullptr;
    };
    for (; it->Valid(); it->Next()) {
      const std::string_view key = it->Key();
      if (currentKey.empty() || !key.starts_with(currentKey)) {
        finishTerm();
        if (key.size() < 4)
          return Status::Error("segment: short term frequency key");
        const size_t sep = key.find(kByteSeparator, 3);
        if (sep == std::string_view::npos)
          return Status::Error("segment: term frequency key without separator");
        currentKey.assign(key.substr(0, sep + 1));
        const uint16_t field = DecodeFixed16(key.data() + 1);
        const std::string_view term = key.substr(3, sep - 3);
        skipping = true;
        if (field < terms.size()) {
          std::vector<PendingTerm>& ft = terms[field];
          auto at = std::lower_bound(ft.begin(), ft.end(), term,
                                     [](const PendingTerm& t, std::string_view v) {
                                       return std::string_view(t.term) < v;
                                     });
          if (at != ft.end() && at->term == term) {
            current = &*at;
            skipping = false;
            current->info.Postings = seg.postings_.size();
            current->info.Skips = static_cast<uint32_t>(seg.skips_.size());
            start = seg.postings_.size();
            prev = 0;
            inGroup = 0;
            if (normBits[field].empty()) {
              normBits[field].assign(docs, 0);
              normSet[field].assign(docs, false);
            }
          }
        }
      }
      if (skipping)
        continue;
      const uint16_t field = DecodeFixed16(key.data() + 1);
      auto n = numberOf.find(key.substr(currentKey.size()));
      if (n == numberOf.end())
        return Status::Error("segment: a posting of a document without a back index row");
      const uint32_t doc = n->second;
      const std::string_view value = it->Value();
      const char* p = value.data();
      uint64_t freq = 0;
      uint64_t bits = 0;
      if (!ReadUvarint(p, value.data() + value.size(), freq) ||
          !ReadUvarint(p, value.data() + value.size(), bits) || bits > UINT32_MAX)
        return Status::Error("segment: bad term frequency value");
      if (normSet[field][doc] && normBits[field][doc] != bits)
        return Status::Error("segment: two norms for one document and field");
      normSet[field][doc] = true;
      normBits[field][doc] = static_cast<uint32_t>(bits);

      Segment::TermInfo& info = current->info;
      if (info.NumPostings == std::numeric_limits<uint32_t>::max())
        return Status::Error("segment: too many postings");
      const uint64_t delta = doc - prev;
      AppendUvarint(seg.postings_, delta << 1 | (freq == 1 ? 1 : 0));
      if (freq != 1)
        AppendUvarint(seg.postings_, freq);
      prev = doc;
      ++info.NumPostings;
      if (++inGroup == Segment::kPostingGroup) {
        seg.skips_.push_back({prev, static_cast<uint32_t>(seg.postings_.size() - start)});
        inGroup = 0;
      }
      if (seg.postings_.size() - start > std::numeric_limits<uint32_t>::max())
        return Status::Error("segment: a posting list over 4 GiB");
    }
    finishTerm();
    for (size_t f = 0; f < normBits.size(); ++f) {
      if (normBits[f].empty())
        continue;
      std::vector<float>& norms = seg.fields_[f].norms;
      norms.resize(docs);
      for (uint32_t d = 0; d < docs; ++d) norms[d] = std::bit_cast<float>(normBits[f][d]);
    }
    return it->Close().status();
  }

  static void writeDictionary(const std::vector<PendingTerm>& terms, Segment::FieldPart& out) {
    out.numTerms = terms.size();
    std::string_view last;
    for (size_t i = 0; i < terms.size(); ++i) {
      const PendingTerm& t = terms[i];
      size_t shared = 0;
      if (i % Segment::kTermBlock == 0) {
        out.blocks.push_back(static_cast<uint32_t>(out.dict.size()));
      } else {
        const size_t most = std::min(last.size(), t.term.size());
        while (shared < most && last[shared] == t.term[shared]) ++shared;
      }
      AppendUvarint(out.dict, shared);
      AppendUvarint(out.dict, t.term.size() - shared);
      if (shared == 0 && i % Segment::kTermBlock == 0) {
        out.blockTerm.push_back(static_cast<uint32_t>(out.dict.size()));
        out.blockTermLen.push_back(static_cast<uint16_t>(t.term.size()));
      }
      out.dict.append(t.term, shared);
      AppendUvarint(out.dict, t.info.Count);
      AppendUvarint(out.dict, t.info.Postings);
      AppendUvarint(out.dict, t.info.NumPostings);
      if (t.info.NumPostings > Segment::kPostingGroup)
        AppendUvarint(out.dict, t.info.Skips);
      last = t.term;
    }
    out.dict.shrink_to_fit();
  }
};

Result<std::shared_ptr<const Segment>> Segment::Build(const store::KVReader& kv) {
  return SegmentBuilder::build(kv);
}

std::optional<uint32_t> Segment::DocNumber(std::string_view id) const {
  const uint32_t n = LowerBound(id);
  if (n < DocCount() && DocID(n) == id)
    return n;
  return std::nullopt;
}

uint32_t Segment::LowerBound(std::string_view id) const {
  uint32_t lo = 0;
  uint32_t hi = DocCount();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (DocID(mid) < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::optional<uint32_t> Segment::DecodeInternalID(std::string_view id) {
  if (id.size() != kInternalIDBytes)
    return std::nullopt;
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(id[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

uint32_t Segment::InternalLowerBound(std::string_view id) const {
  // The number whose 4 bytes are the first 4 of `id` (zero-filled): its ID is not less than
  // `id` unless `id` goes on past them, when the next number is the first.
  uint64_t n = 0;
  for (size_t i = 0; i < kInternalIDBytes; ++i)
    n = n << 8 | (i < id.size() ? static_cast<uint8_t>(id[i]) : 0);
  if (id.size() > kInternalIDBytes)
    ++n;
  return static_cast<uint32_t>(std::min<uint64_t>(n, DocCount()));
}

std::optional<Segment::TermInfo> Segment::Find(uint16_t field, std::string_view term) const {
  if (field >= fields_.size())
    return std::nullopt;
  TermCursor c(*this, field);
  c.Seek(term);
  if (c.Valid() && c.Term() == term)
    return c.Info();
  return std::nullopt;
}

void Segment::TermCursor::Seek(std::string_view term) {
  const FieldPart& f = s_.fields_[field_];
  valid_ = false;
  if (f.blocks.empty())
    return;
  // The last block whose first term is not greater than `term` (or the first block).
  size_t lo = 0;
  size_t hi = f.blocks.size();
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    const std::string_view first(f.dict.data() + f.blockTerm[mid], f.blockTermLen[mid]);
    if (first <= term)
      lo = mid;
    else
      hi = mid;
  }
  block_ = lo;
  inBlock_ = 0;
  pos_ = f.blocks[lo];
  term_.clear();
  decode();
  while (valid_ && std::string_view(term_) < term) Next();
}

void Segment::TermCursor::Next() {
  ++inBlock_;
  decode();
}

void Segment::TermCursor::decode() {
  const FieldPart& f = s_.fields_[field_];
  if (pos_ >= f.dict.size()) {
    valid_ = false;
    return;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(f.dict.data()) + pos_;
  const size_t shared = ReadUvarint64Unchecked(p);
  const size_t suffix = ReadUvarint64Unchecked(p);
  term_.resize(shared);
  term_.append(reinterpret_cast<const char*>(p), suffix);
  p += suffix;
  info_.Count = ReadUvarint64Unchecked(p);
  info_.Postings = ReadUvarint64Unchecked(p);
  info_.NumPostings = static_cast<uint32_t>(ReadUvarint64Unchecked(p));
  info_.Skips =
      info_.NumPostings > kPostingGroup ? static_cast<uint32_t>(ReadUvarint64Unchecked(p)) : 0;
  pos_ = static_cast<size_t>(reinterpret_cast<const char*>(p) - f.dict.data());
  valid_ = true;
}

size_t Segment::Size() const {
  size_t n = sizeof(*this) + ids_.capacity() + idEnd_.capacity() * sizeof(uint32_t) +
             postings_.capacity() + skips_.capacity() * sizeof(Skip);
  for (const FieldPart& f : fields_)
    n += sizeof(FieldPart) + f.dict.capacity() + f.blocks.capacity() * 4 +
         f.blockTerm.capacity() * 4 + f.blockTermLen.capacity() * 2 + f.norms.capacity() * 4;
  return n;
}

}  // namespace trovel::index::upsidedown
