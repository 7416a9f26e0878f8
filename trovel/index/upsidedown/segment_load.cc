#include "trovel/index/upsidedown/segment_load.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <thread>
#include <type_traits>
#include <utility>

#include "trovel/base/coding.h"

namespace trovel::index::upsidedown {

namespace {

constexpr uint32_t kReplaced = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kNoNorm = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kNoBackIndex = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kNoExtra = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kNoStored = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kNoShare = std::numeric_limits<uint32_t>::max();

// Empties `c` and hands its memory back: assigning {} would keep a vector's capacity.
template <typename Container>
void release(Container& c) {
  Container().swap(c);
}

// Hands the heap's free pages back to the system: the tables a build step frees lie between
// those it keeps, so the next step's tables would otherwise add to the memory held.
void handBackFreePages() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// The length of the beginning that all of bytes(0..n-1) share.
template <typename Bytes>
size_t sharedBeginning(size_t n, const Bytes& bytes) {
  if (n == 0)
    return 0;
  const std::string_view first = bytes(0);
  size_t shared = first.size();
  for (size_t i = 1; i < n && shared > 0; ++i) {
    const std::string_view b = bytes(i);
    size_t k = 0;
    while (k < shared && k < b.size() && b[k] == first[k]) ++k;
    shared = k;
  }
  return shared;
}

// The 8 bytes of `bytes` from `from` on (zeros past its end) as a number, so that numbers
// order as the bytes do.
uint64_t keyAt(std::string_view bytes, size_t from) {
  unsigned char eight[8] = {};
  const std::string_view rest = bytes.substr(std::min(from, bytes.size()), 8);
  std::memcpy(eight, rest.data(), rest.size());
  uint64_t key = 0;
  for (unsigned char c : eight) key = key << 8 | c;
  return key;
}

// A term frequency row's value: frequency, norm bits, then the vector bytes.
void termValue(std::string& out, uint64_t freq, uint32_t normBits, std::string_view vectors) {
  out.clear();
  AppendUvarint(out, freq);
  AppendUvarint(out, normBits);
  out.append(vectors);
}

// Sets the row in `batch`, through the buffers given.
Status setRow(store::KVBatch& batch, const UpsideDownCouchRow& row, std::string& key,
              std::string& value) {
  key.resize(row.KeySize());
  TROVEL_ASSIGN_OR_RETURN(size_t kn, row.KeyTo(key));
  value.resize(row.ValueSize());
  TROVEL_ASSIGN_OR_RETURN(size_t vn, row.ValueTo(value));
  batch.Set(std::string_view(key.data(), kn), std::string_view(value.data(), vn));
  return Status();
}

// Whether a term's lists of these sizes are within the walk's 32-bit offsets.
Status listsFit(uint64_t postings, uint64_t vectors) {
  if (postings > std::numeric_limits<uint32_t>::max())
    return Status::Error("segment: a posting list over 4 GiB");
  if (vectors > std::numeric_limits<uint32_t>::max())
    return Status::Error("segment: a term's vectors over 4 GiB");
  return Status();
}

// Puts t (as t + 1) in the first empty slot from its hash's on, in an open-addressed table of a
// power of two of slots with linear probes.
void placeSlot(std::vector<uint32_t>& slots, uint64_t hash, uint32_t t) {
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = t + 1;
}

// Puts the newest of the terms whose hashes are `hashes` into `slots`, an open-addressed table
// of term numbers + 1 (0 for an empty slot) with linear probes, at most half of it full: when
// the term passes half, the table is made again at four times the terms (`least` slots or
// more).
void putSlot(std::vector<uint32_t>& slots, const std::vector<uint64_t>& hashes, size_t least) {
  if (2 * hashes.size() > slots.size()) {
    slots.assign(std::bit_ceil(std::max(least, 4 * hashes.size())), 0);
    for (uint32_t t = 0; t < hashes.size(); ++t) placeSlot(slots, hashes[t], t);
  } else {
    placeSlot(slots, hashes.back(), static_cast<uint32_t>(hashes.size() - 1));
  }
}

// Sets the stored rows of the entry at p (Segment::VisitStored's form) of the document `id`.
void setStoredRows(store::KVBatch& batch, std::string_view id, const unsigned char* p,
                   std::string& key) {
  const std::string prefix = StoredRow::ScanPrefixForDoc(id);
  Segment::VisitStoredEntry(p, [&](std::string_view suffix, std::string_view value) {
    key.assign(prefix);
    key.append(suffix);
    batch.Set(key, value);
  });
}

}  // namespace

void ChunkPostings::setKey(uint16_t field, std::string_view term) {
  key_.resize(2);
  PutFixed16(key_.data(), field);
  key_.append(term);
}

uint32_t ChunkPostings::findKey(uint64_t hash) const {
  if (slots_.empty())
    return kNoTerm;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    if (slot == 0)
      return kNoTerm;
    if (termHashes[slot - 1] == hash && terms[slot - 1] == key_)
      return slot - 1;
  }
}

uint32_t ChunkPostings::termNumber(uint16_t field, std::string_view term) {
  setKey(field, term);
  const uint64_t hash = analysis::detail::StringHash()(key_);
  if (const uint32_t t = findKey(hash); t != kNoTerm)
    return t;
  const auto n = static_cast<uint32_t>(terms.size());
  terms.push_back(key_);
  termHashes.push_back(hash);
  lastPosting_.push_back(kNoTwin);
  putSlot(slots_, termHashes, 256);
  return n;
}

namespace {

// The head of a compact_vectors entry.
struct EntryHead {
  bool packed = false;  // else the row's bytes follow as they are
  uint64_t count = 0;   // occurrences (packed) or bytes (not)
  bool namesField = false;
  uint64_t field = 0;  // when namesField
  std::string_view body;
};

EntryHead headOf(std::string_view entry) {
  EntryHead h;
  const auto* p = reinterpret_cast<const unsigned char*>(entry.data());
  const auto* end = p + entry.size();
  const uint64_t v = ReadUvarint64Unchecked(p);
  h.packed = (v & 1) != 0;
  h.count = h.packed ? v >> 2 : v >> 1;
  h.namesField = h.packed && (v & 2) != 0;
  if (h.namesField)
    h.field = ReadUvarint64Unchecked(p);
  h.body = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  return h;
}

}  // namespace

uint32_t ChunkPostings::twinOf(const Posting& p, std::string_view term, uint16_t& packField) {
  const std::string_view own(vectors.data() + p.vectorsAt, p.vectorsLen);
  const EntryHead mine = headOf(own);
  if (mine.count == 0 || (mine.namesField && mine.field > UINT16_MAX))
    return kNoTwin;
  // Vectors naming another field are that field's own (a catch-all field's of a named field);
  // vectors of the posting's own field may still be the document's first field's, which a
  // field without a name gives the catch-all field as its own.
  const bool ownVectors = !mine.namesField;
  const auto from = ownVectors ? firstField_ : static_cast<uint16_t>(mine.field);
  if (from == p.field)
    return kNoTwin;
  setKey(from, term);
  const uint32_t t = findKey(analysis::detail::StringHash()(key_));
  if (t == kNoTerm || lastPosting_[t] == kNoTwin)
    return kNoTwin;
  const uint32_t i = lastPosting_[t];
  const Posting& q = postings[i];
  if (q.doc != p.doc || q.twin != kNoTwin || q.freq != p.freq || q.normBits != p.normBits)
    return kNoTwin;
  const std::string_view theirs(vectors.data() + q.vectorsAt, q.vectorsLen);
  const EntryHead twin = headOf(theirs);
  // The twin's entry, packed against its own field, must read as this posting's: the rows'
  // bytes alike (which name their fields); or both packed with the same occurrences, the
  // twin's of its own field, and this posting's of the twin's field (read against the twin's
  // field) or of its own (read against its own, the catch-all of a field without a name).
  if (!mine.packed) {
    if (twin.packed || theirs != own)
      return kNoTwin;
    packField = p.field;
    return i;
  }
  if (!twin.packed || twin.namesField || twin.count != mine.count || twin.body != mine.body)
    return kNoTwin;
  packField = ownVectors ? p.field : from;
  return i;
}

void ChunkPostings::fail(std::string_view why) {
  if (failed.ok())
    failed = Status::Error(std::string(why));
}

void ChunkPostings::BeginDocument(uint32_t doc) {
  doc_ = doc;
  seenField_ = false;
  docFields_ = 0;
}

void ChunkPostings::BeginField(uint16_t field) {
  field_ = field;
  if (docTerms_.size() <= docFields_)
    docTerms_.resize(docFields_ + 1);
  docTerms_[docFields_].first = field;
  docTerms_[docFields_].second.clear();
  ++docFields_;
}

void ChunkPostings::AddPosting(std::string_view term, uint64_t freq, float norm,
                               std::span<const compact_vectors::Occurrence> occurrences) {
  if (!seenField_) {
    firstField_ = field_;
    seenField_ = true;
  }
  Posting p{doc_, 0, freq, std::bit_cast<uint32_t>(norm), 0, 0, kNoTwin, field_, field_};
  const size_t at = vectors.size();
  compact_vectors::PackOccurrences(occurrences, field_, term.size(), vectors);
  p.vectorsAt = static_cast<uint32_t>(at);
  p.vectorsLen = static_cast<uint32_t>(vectors.size() - at);
  // A twin's vectors are its twin's bytes: its own are laid out no further.
  uint16_t packField = field_;
  if (const uint32_t twin = twinOf(p, term, packField); twin != kNoTwin) {
    vectors.resize(at);
    p.twin = twin;
    p.packField = packField;
    p.vectorsAt = postings[twin].vectorsAt;
    p.vectorsLen = postings[twin].vectorsLen;
  }
  if (vectors.size() > std::numeric_limits<uint32_t>::max())
    fail("segment: a chunk's term vectors over 4 GiB");
  p.term = termNumber(field_, term);
  lastPosting_[p.term] = static_cast<uint32_t>(postings.size());
  docTerms_[docFields_ - 1].second.push_back(p.term);
  postings.push_back(p);
}

void ChunkPostings::EndDocument(const std::vector<const StoredRow*>& storedRows,
                                const std::vector<BackIndexStoreEntry>& storedEntries) {
  const size_t at = backIndex.size();
  AppendUvarint(backIndex, docFields_);
  for (size_t f = 0; f < docFields_; ++f) {
    AppendUvarint(backIndex, docTerms_[f].first);
    AppendUvarint(backIndex, docTerms_[f].second.size());
    for (uint32_t t : docTerms_[f].second) AppendUvarint(backIndex, t);
  }
  AppendUvarint(backIndex, storedEntries.size());
  for (const BackIndexStoreEntry& e : storedEntries) {
    AppendUvarint(backIndex, e.Field.value_or(0));
    AppendUvarint(backIndex, e.ArrayPositions.size());
    for (uint64_t a : e.ArrayPositions) AppendUvarint(backIndex, a);
  }
  if (backIndex.size() > std::numeric_limits<uint32_t>::max())
    fail("segment: a chunk's back index over 4 GiB");
  if (backAt.size() <= doc_)
    backAt.resize(size_t{doc_} + 1);
  backAt[doc_] = {static_cast<uint32_t>(at), static_cast<uint32_t>(backIndex.size() - at)};
  collectStored(storedRows);
}

void ChunkPostings::collectStored(const std::vector<const StoredRow*>& rows) {
  // The rows in key order, equal keys in the document's order (SegmentLoad::Add keeps one).
  storedKeys_.resize(rows.size());
  std::vector<uint32_t>& order = storedOrder_;
  order.clear();
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const StoredRow& row = *rows[i];
    std::string& key = storedKeys_[i];
    key.resize(row.KeySize());
    const size_t n = *row.KeyTo(key);
    // Only the part after 's', the ID and its separator.
    key.resize(n);
    key.erase(0, row.doc.size() + 2);
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return storedKeys_[a] < storedKeys_[b]; });
  const size_t at = stored.size();
  AppendUvarint(stored, order.size());
  for (uint32_t i : order) {
    const StoredRow& row = *rows[i];
    AppendUvarint(stored, storedKeys_[i].size());
    stored.append(storedKeys_[i]);
    AppendUvarint(stored, row.ValueSize());
    stored.push_back(row.typ);
    stored.append(row.value);
  }
  if (stored.size() > std::numeric_limits<uint32_t>::max())
    fail("segment: a chunk's stored values over 4 GiB");
  if (storedAt.size() <= doc_)
    storedAt.resize(size_t{doc_} + 1);
  storedAt[doc_] = {static_cast<uint32_t>(at), static_cast<uint32_t>(stored.size() - at)};
}

std::string_view SegmentLoad::idOf(uint32_t k) const {
  const unsigned char* p = idBytes_.At(idAt_[k]);
  const uint64_t size = ReadUvarint64Unchecked(p);
  return std::string_view(reinterpret_cast<const char*>(p), size);
}

uint32_t SegmentLoad::idSlot(std::string_view id, size_t hash, size_t* place) const {
  if (idSlots_.empty())
    return 0;
  const size_t mask = idSlots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t slot = idSlots_[i];
    if (slot == 0 || idOf(slot - 1) == id) {
      if (place != nullptr)
        *place = i;
      return slot;
    }
  }
}

bool SegmentLoad::addID(std::string_view id, uint32_t k, std::optional<uint32_t>& earlier) {
  if (idAt_.size() <= k)
    idAt_.resize(std::max<size_t>(size_t{k} + 1, 2 * idAt_.size()));
  const size_t hash = hashID_(id);
  size_t place = 0;
  if (const uint32_t slot = idSlot(id, hash, &place); slot != 0) {
    earlier = slot - 1;
    idAt_[k] = idAt_[slot - 1];
    idSlots_[place] = k + 1;
    return true;
  }
  char* out = idBytes_.Room(UvarintSize(id.size()) + id.size(), idAt_[k]);
  if (out == nullptr)
    return false;
  out += PutUvarint(out, id.size());
  std::copy(id.begin(), id.end(), out);
  ++idCount_;
  if (2 * idCount_ <= idSlots_.size()) {
    idSlots_[place] = k + 1;
    return true;
  }
  // Past half full: every ID placed again in four times its count of slots.
  std::vector<uint32_t> last;
  last.reserve(idCount_);
  for (uint32_t slot : idSlots_) {
    if (slot != 0)
      last.push_back(slot - 1);
  }
  last.push_back(k);
  idSlots_.assign(std::bit_ceil(std::max<size_t>(64, 4 * idCount_)), 0);
  for (uint32_t v : last) placeSlot(idSlots_, hashID_(idOf(v)), v);
  return true;
}

void SegmentLoad::Add(const ChunkPostings& chunk, uint32_t firstDoc,
                      const std::vector<uint32_t>& docs, const std::vector<std::string_view>& ids) {
  earlierOf_.assign(docs.size(), kReplaced);
  for (size_t j = 0; j < docs.size(); ++j) {
    const uint32_t k = firstDoc + docs[j];
    std::optional<uint32_t> earlier;
    if (!addID(ids[j], k, earlier) || !addStored(chunk, docs[j], k, earlier)) {
      tooMany_ = true;
      return;
    }
    earlierOf_[j] = earlier.value_or(kReplaced);
  }
  // Every term of the chunk looked up first, with the slots of the terms a few places ahead
  // fetched meanwhile: the table of every term of the load is far larger than the caches. A term
  // new to the load is added only once a written document holds it.
  const size_t numTerms = chunk.terms.size();
  std::vector<uint32_t> global(numTerms, kReplaced);
  if (!slots_.empty()) {
    constexpr size_t kAhead = 8;
    const size_t mask = slots_.size() - 1;
    for (size_t t = 0; t < numTerms; ++t) {
      if (t + 2 * kAhead < numTerms)
        __builtin_prefetch(&slots_[chunk.termHashes[t + 2 * kAhead] & mask]);
      if (t + kAhead < numTerms) {
        const uint32_t first = slots_[chunk.termHashes[t + kAhead] & mask];
        if (first != 0)
          __builtin_prefetch(&terms_[first - 1]);
      }
      global[t] = findTerm(chunk.terms[t], chunk.termHashes[t]);
    }
  }
  // The load's number of the chunk's term t.
  const auto globalTerm = [&](uint32_t t) {
    uint32_t& term = global[t];
    if (term == kReplaced)
      term = addTerm(chunk.terms[t], chunk.termHashes[t]);
    return term;
  };
  // Each term's documents are counted as they come: a document's terms up, those of the
  // version it replaces down.
  std::string entry;
  for (size_t d = 0; d < docs.size(); ++d) {
    if (const uint32_t e = earlierOf_[d];
        e != kReplaced && e < backOf_.size() && backOf_[e] != kNoBackIndex)
      compact_back_index::VisitTerms(back_.At(backOf_[e]),
                                     [this](uint16_t, uint32_t t) { --counts_[t]; });
    const uint32_t j = docs[d];
    if (j >= chunk.backAt.size() || chunk.backAt[j].second == 0)
      continue;
    const auto* p =
        reinterpret_cast<const unsigned char*>(chunk.backIndex.data()) + chunk.backAt[j].first;
    entry.clear();
    compact_back_index::Translate(p, entry, [&](uint16_t, uint32_t t) {
      const uint32_t term = globalTerm(t);
      ++counts_[term];
      return term;
    });
    uint32_t at = 0;
    char* out = back_.Room(entry.size(), at);
    if (out == nullptr) {
      tooMany_ = true;
      return;
    }
    std::copy(entry.begin(), entry.end(), out);
    const uint32_t k = firstDoc + j;
    if (backOf_.size() <= k)
      backOf_.resize(std::max<size_t>(size_t{k} + 1, 2 * backOf_.size()), kNoBackIndex);
    backOf_[k] = at;
  }
  // Each document's postings in two passes: the first settles every posting (its term, norm,
  // whether it is a twin, its extra bytes), the second writes them, the document's extra
  // bytes in one piece.
  scratch_.resize(chunk.postings.size());
  size_t i = 0;
  for (uint32_t j : docs) {
    while (i < chunk.postings.size() && chunk.postings[i].doc < j) ++i;
    const size_t begin = i;
    while (i < chunk.postings.size() && chunk.postings[i].doc == j) ++i;
    const size_t end = i;
    if (begin == end)
      continue;
    const uint32_t k = firstDoc + j;
    repacked_.clear();
    size_t bytes = 0;
    for (size_t q = begin; q < end; ++q) {
      const ChunkPostings::Posting& p = chunk.postings[q];
      Settled& st = scratch_[q];
      st.normBits = p.normBits;
      if (norms_.size() <= p.field)
        norms_.resize(size_t{p.field} + 1);
      std::vector<uint32_t>& norms = norms_[p.field];
      if (norms.size() <= k)
        norms.resize(std::max<size_t>(size_t{k} + 1, 2 * norms.size()), kNoNorm);
      if (norms[k] == kNoNorm)
        norms[k] = st.normBits;
      st.ownNorm = norms[k] != st.normBits;
      if (vectorFields_.size() <= p.field)
        vectorFields_.resize(size_t{p.field} + 1, kUndecided);
      if (vectorFields_[p.field] == kUndecided)
        vectorFields_[p.field] = p.packField;
      const auto packAgainst = static_cast<uint16_t>(vectorFields_[p.field]);
      if (p.twin != ChunkPostings::kNoTwin && p.packField == packAgainst && !st.ownNorm &&
          p.twin >= begin && !scratch_[p.twin].ref && !scratch_[p.twin].ownNorm) {
        // The twin's extra bytes say all of this posting too; it is counted as a twin when its
        // twin is of the field the field's first twin was of (findShares looks in one field).
        st.ref = true;
        const uint16_t from = chunk.postings[p.twin].field;
        if (twinFields_.size() <= p.field)
          twinFields_.resize(size_t{p.field} + 1, kUndecided);
        if (twinFields_[p.field] == kUndecided)
          twinFields_[p.field] = from;
        st.counted = twinFields_[p.field] == from;
        bytes += UvarintSize(uint64_t{q - p.twin} << 2);
        continue;
      }
      st.ref = false;
      st.vectors = std::string_view(chunk.vectors.data() + p.vectorsAt, p.vectorsLen);
      st.repackedAt = kNoExtra;
      if (p.packField != packAgainst) {
        const auto* vp = reinterpret_cast<const unsigned char*>(st.vectors.data());
        const size_t termSize = chunk.terms[p.term].size() - 2;
        compact_vectors::Unpack(vp, p.packField, termSize, unpacked_);
        st.repackedAt = static_cast<uint32_t>(repacked_.size());
        compact_vectors::Pack(unpacked_, packAgainst, termSize, repacked_);
        st.vectors = std::string_view();
        st.repackedLen = static_cast<uint32_t>(repacked_.size() - st.repackedAt);
      }
      const std::string_view v = settledVectors(st);
      st.header = foldedHeader(v, p.freq);
      const uint64_t norm = st.ownNorm ? 2 : 0;
      bytes +=
          (st.ownNorm ? UvarintSize(st.normBits) : 0) + v.size() +
          (st.header != 0 ? UvarintSize((st.header >> 1) << 3 | 4 | norm) - UvarintSize(st.header)
                          : UvarintSize(p.freq << 3 | norm));
    }
    uint32_t at = 0;
    char* out = extraRoom(bytes, at);
    if (out == nullptr) {
      tooMany_ = true;
      return;
    }
    if (docExtra_.size() <= k)
      docExtra_.resize(std::max<size_t>(size_t{k} + 1, 2 * docExtra_.size()), kNoExtra);
    docExtra_[k] = at;
    for (size_t q = begin; q < end; ++q) {
      const ChunkPostings::Posting& p = chunk.postings[q];
      const Settled& st = scratch_[q];
      if (st.ref) {
        out += PutUvarint(out, uint64_t{q - p.twin} << 2 | (st.counted ? 2 : 0) | 1);
      } else {
        std::string_view v = settledVectors(st);
        const uint64_t norm = st.ownNorm ? 2 : 0;
        if (st.header != 0) {
          out += PutUvarint(out, (st.header >> 1) << 3 | 4 | norm);
          v.remove_prefix(UvarintSize(st.header));
        } else {
          out += PutUvarint(out, p.freq << 3 | norm);
        }
        if (st.ownNorm)
          out += PutUvarint(out, st.normBits);
        std::memcpy(out, v.data(), v.size());
        out += v.size();
      }
    }
  }
}

bool SegmentLoad::addStored(const ChunkPostings& chunk, uint32_t j, uint32_t k,
                            std::optional<uint32_t> earlier) {
  if (j >= chunk.storedAt.size() || chunk.storedAt[j].second == 0)
    return true;
  const auto [from, len] = chunk.storedAt[j];
  std::string_view entry(chunk.stored.data() + from, len);
  // Rows of one key, which a document made by hand can hold: the store keeps the last of them
  // for a key new to the document, and the first for a key its earlier version held.
  bool repeats = false;
  std::string_view last;
  size_t rows = 0;
  Segment::VisitStoredEntry(reinterpret_cast<const unsigned char*>(entry.data()),
                            [&](std::string_view key, std::string_view) {
                              repeats = repeats || (rows > 0 && key == last);
                              last = key;
                              ++rows;
                            });
  if (repeats) {
    std::vector<std::string_view> heldKeys;
    if (earlier && *earlier < storedOf_.size() && storedOf_[*earlier] != kNoStored)
      Segment::VisitStoredEntry(
          stored_.At(storedOf_[*earlier]),
          [&](std::string_view key, std::string_view) { heldKeys.push_back(key); });
    std::vector<std::pair<std::string_view, std::string_view>> all;
    Segment::VisitStoredEntry(
        reinterpret_cast<const unsigned char*>(entry.data()),
        [&](std::string_view key, std::string_view value) { all.emplace_back(key, value); });
    size_t keys = 0;
    for (size_t i = 0; i < all.size(); ++i) keys += i == 0 || all[i].first != all[i - 1].first;
    std::string& kept = storedScratch_;
    kept.clear();
    AppendUvarint(kept, keys);
    for (size_t i = 0; i < all.size();) {
      size_t e = i;
      while (e < all.size() && all[e].first == all[i].first) ++e;
      const bool held = std::find(heldKeys.begin(), heldKeys.end(), all[i].first) != heldKeys.end();
      const auto& [key, value] = all[held ? i : e - 1];
      AppendUvarint(kept, key.size());
      kept.append(key);
      AppendUvarint(kept, value.size());
      kept.append(value);
      i = e;
    }
    entry = kept;
  }
  uint32_t at = 0;
  char* out = stored_.Room(entry.size(), at);
  if (out == nullptr) {
    tooMany_ = true;
    return false;
  }
  std::memcpy(out, entry.data(), entry.size());
  if (storedOf_.size() <= k)
    storedOf_.resize(std::max<size_t>(size_t{k} + 1, 2 * storedOf_.size()), kNoStored);
  storedOf_[k] = at;
  return true;
}

uint32_t SegmentLoad::findTerm(std::string_view key, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    if (slot == 0)
      return kReplaced;
    if (termHash_[slot - 1] == hash && sameTerm(slot - 1, key))
      return slot - 1;
  }
}

uint32_t SegmentLoad::addTerm(std::string_view key, uint64_t hash) {
  const auto n = static_cast<uint32_t>(terms_.size());
  const std::string_view bytes = key.substr(2);
  uint32_t at = 0;
  char* out = termBytes_.Room(bytes.size(), at);
  if (out == nullptr) {
    tooMany_ = true;
    at = 0;
  } else {
    std::copy(bytes.begin(), bytes.end(), out);
  }
  terms_.push_back(
      {at, out == nullptr ? 0 : static_cast<uint32_t>(bytes.size()), DecodeFixed16(key.data())});
  termHash_.push_back(hash);
  counts_.push_back(0);
  putSlot(slots_, termHash_, 1024);
  return n;
}

SegmentLoad::Extra SegmentLoad::decodeExtra(const unsigned char*& e) {
  Extra x;
  const uint64_t code = ReadUvarint64Unchecked(e);
  x.ownNorm = (code & 2) != 0;
  x.header = (code & 4) != 0 ? (code >> 3) << 1 | 1 : 0;
  // A compact entry's header says how many occurrences it holds.
  x.freq = x.header != 0 ? x.header >> 3 : code >> 3;
  x.normBits = x.ownNorm ? static_cast<uint32_t>(ReadUvarint64Unchecked(e)) : 0;
  // The compact vector entry says where it ends.
  const unsigned char* vectors = e;
  if (x.header != 0)
    compact_vectors::SkipAfter(x.header, e);
  else
    compact_vectors::Skip(e);
  x.vectors = std::string_view(reinterpret_cast<const char*>(vectors), e - vectors);
  return x;
}

char* SegmentLoad::Extra::PutVectors(char* out) const {
  if (header != 0)
    out += PutUvarint(out, header);
  std::memcpy(out, vectors.data(), vectors.size());
  return out + vectors.size();
}

std::string_view SegmentLoad::settledVectors(const Settled& st) const {
  return st.repackedAt != kNoExtra
             ? std::string_view(repacked_).substr(st.repackedAt, st.repackedLen)
             : st.vectors;
}

uint64_t SegmentLoad::foldedHeader(std::string_view vectors, uint64_t freq) {
  const auto* p = reinterpret_cast<const unsigned char*>(vectors.data());
  const uint64_t h = vectors.empty() ? 0 : ReadUvarint64Unchecked(p);
  return (h & 1) != 0 && h >> 3 == freq ? h : 0;
}

void SegmentLoad::order() {
  if (ordered_)
    return;
  ordered_ = true;
  // The last version of each ID, by its 8-byte key past the beginning all IDs share: the sort
  // reads the IDs themselves only where those keys are equal.
  struct IDKey {
    uint64_t key;
    uint32_t k;
  };
  std::vector<IDKey> last;
  last.reserve(idCount_);
  for (uint32_t slot : idSlots_) {
    if (slot != 0)
      last.push_back({0, slot - 1});
  }
  release(idSlots_);
  const size_t sharedID =
      sharedBeginning(last.size(), [this, &last](size_t i) { return idOf(last[i].k); });
  for (IDKey& r : last) r.key = keyAt(idOf(r.k), sharedID);
  std::sort(last.begin(), last.end(), [this, sharedID](const IDKey& a, const IDKey& b) {
    if (a.key != b.key)
      return a.key < b.key;
    return idOf(a.k).substr(sharedID) < idOf(b.k).substr(sharedID);
  });
  uint32_t maxDoc = 0;
  for (const IDKey& r : last) maxDoc = std::max(maxDoc, r.k);
  std::vector<uint32_t> number(size_t{maxDoc} + 1, kReplaced);
  // The blocks hold under 4 GiB, so the ends fit in 32 bits.
  size_t idBytes = 0;
  for (const IDKey& r : last) idBytes += idOf(r.k).size();
  ids_.reserve(idBytes);
  idEnds_.reserve(last.size());
  for (const IDKey& r : last) {
    number[r.k] = static_cast<uint32_t>(idEnds_.size());
    ids_.append(idOf(r.k));
    idEnds_.push_back(static_cast<uint32_t>(ids_.size()));
  }
  // Every ID is in ids_ now.
  release(last);
  idBytes_ = ByteBlocks();
  release(idAt_);

  // By field and bytes, with each term's 8-byte key at hand: the sort reads the terms
  // themselves only where those keys are equal.
  const size_t sharedTerm =
      sharedBeginning(terms_.size(), [this](size_t i) { return term(static_cast<uint32_t>(i)); });
  struct TermKey {
    uint64_t key;
    uint32_t term;
    uint16_t field;
  };
  std::vector<TermKey> keys(terms_.size());
  for (uint32_t t = 0; t < terms_.size(); ++t)
    keys[t] = {keyAt(term(t), sharedTerm), t, terms_[t].field};
  // By field and key, a byte at a time from the last (a pass where every record has the same
  // byte is left out), stable, so the load's order stays within equal keys; then each run of
  // equal keys by the terms' bytes.
  {
    std::vector<TermKey> other(keys.size());
    const auto byteOf = [](const TermKey& k, int b) -> unsigned {
      return b < 8 ? static_cast<unsigned>(k.key >> (8 * b)) & 0xff
                   : static_cast<unsigned>(k.field >> (8 * (b - 8))) & 0xff;
    };
    for (int b = 0; b < 10 && !keys.empty(); ++b) {
      size_t count[257] = {};
      for (const TermKey& k : keys) ++count[byteOf(k, b) + 1];
      if (count[byteOf(keys[0], b) + 1] == keys.size())
        continue;
      for (int c = 0; c < 256; ++c) count[c + 1] += count[c];
      for (const TermKey& k : keys) other[count[byteOf(k, b)]++] = k;
      keys.swap(other);
    }
  }
  for (size_t i = 0; i < keys.size();) {
    size_t e = i + 1;
    while (e < keys.size() && keys[e].key == keys[i].key && keys[e].field == keys[i].field) ++e;
    if (e - i > 1)
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i),
                keys.begin() + static_cast<std::ptrdiff_t>(e),
                [this, sharedTerm](const TermKey& a, const TermKey& b) {
                  return term(a.term).substr(sharedTerm) < term(b.term).substr(sharedTerm);
                });
    i = e;
  }
  std::vector<uint32_t> byBytes(terms_.size());
  for (size_t r = 0; r < keys.size(); ++r) byBytes[r] = keys[r].term;
  release(keys);
  std::vector<uint32_t>& rank = rank_;
  rank.assign(terms_.size(), 0);
  for (uint32_t r = 0; r < byBytes.size(); ++r) rank[byBytes[r]] = r;
  // The terms moved into their places along each cycle of the order, in place: a sorted copy
  // would be a second table of every term at the build's peak.
  for (uint32_t start = 0; start < byBytes.size(); ++start) {
    if (byBytes[start] == start)
      continue;
    const Term held = terms_[start];
    const uint32_t heldCount = counts_[start];
    for (uint32_t r = start;;) {
      const uint32_t from = byBytes[r];
      byBytes[r] = r;
      if (from == start) {
        terms_[r] = held;
        counts_[r] = heldCount;
        break;
      }
      terms_[r] = terms_[from];
      counts_[r] = counts_[from];
      r = from;
    }
  }
  release(slots_);
  release(termHash_);

  // The tables by document, by the segment's document number from here on: the norms (by rank
  // for the terms, normBitsOf reading both), and where each document's extra bytes, back index
  // entry and stored values are.
  const auto renumber = [&number, docs = idEnds_.size()](std::vector<uint32_t>& at, uint32_t none) {
    std::vector<uint32_t> bySegment(docs, none);
    for (size_t k = 0; k < number.size() && k < at.size(); ++k) {
      if (number[k] != kReplaced)
        bySegment[number[k]] = at[k];
    }
    at = std::move(bySegment);
  };
  for (std::vector<uint32_t>& norms : norms_) {
    if (!norms.empty())
      renumber(norms, kNoNorm);
  }
  renumber(docExtra_, kNoExtra);
  renumber(backOf_, kNoBackIndex);
  renumber(storedOf_, kNoStored);
}

void SegmentLoad::findShares(std::vector<TermWalk>& walk) const {
  // A term all of whose postings are twins has the lists of its twins' term (the same bytes
  // in the field of the field's twins) when that term has as many postings: each
  // twin is of the same document, and their extra bytes are one. A twin's term is never a twin
  // itself, so it stays a term of its own.
  constexpr uint32_t kAllTwins = kNoShare - 1;
  for (TermWalk& w : walk)
    w.share = w.numPostings > 0 && w.share == w.numPostings ? kAllTwins : kNoShare;
  // Each field's terms, [first, end) in terms_.
  std::vector<std::pair<uint32_t, uint32_t>> range;
  for (uint32_t r = 0; r < terms_.size(); ++r) {
    const uint16_t f = terms_[r].field;
    if (range.size() <= f)
      range.resize(size_t{f} + 1, {r, r});
    range[f].second = r + 1;
  }
  for (size_t a = 0; a < range.size(); ++a) {
    const uint32_t f = a < twinFields_.size() ? twinFields_[a] : kUndecided;
    const bool other = f != kUndecided && f != a && f < range.size();
    uint32_t j = other ? range[f].first : 0;
    for (uint32_t r = range[a].first; r < range[a].second; ++r) {
      if (walk[r].share != kAllTwins)
        continue;
      walk[r].share = kNoShare;
      if (!other)
        continue;
      while (j < range[f].second && term(j) < term(r)) ++j;
      if (j < range[f].second && term(j) == term(r) && walk[j].numPostings == walk[r].numPostings)
        walk[r].share = j;
    }
  }
}

template <typename F, typename AfterDocument, typename Ahead>
Status SegmentLoad::forEachPosting(F&& f, AfterDocument&& afterDocument, Ahead&& ahead,
                                   uint32_t from, uint32_t to) const {
  // Each document's postings, and what the extra bytes of each say (a twin's are its twin's).
  std::vector<Posting> postings;
  std::vector<Extra> extraOfPosting;
  to = std::min<uint32_t>(to, static_cast<uint32_t>(docExtra_.size()));
  for (uint32_t n = from; n < to; ++n) {
    if (docExtra_[n] == kNoExtra)
      continue;
    if (backOf_[n] == kNoBackIndex)
      return Status::Error("segment: a document without a back index row");
    const unsigned char* q = extraAt(docExtra_[n]);
    postings.clear();
    extraOfPosting.clear();
    compact_back_index::VisitTerms(back_.At(backOf_[n]), [&](uint16_t field, uint32_t t) {
      // A twin's code: the count back to its twin << 2 | counted as a twin << 1 | 1.
      const unsigned char* at = q;
      const uint64_t code = ReadUvarint64Unchecked(at);
      bool twin = false;
      if ((code & 1) != 0) {
        q = at;
        twin = (code & 2) != 0;
        const Extra same = extraOfPosting[extraOfPosting.size() - (code >> 2)];
        extraOfPosting.push_back(same);
      } else {
        extraOfPosting.push_back(decodeExtra(q));
      }
      postings.push_back(Posting{rank_[t], field, twin});
    });
    // Every posting is named to `ahead` before f has the first: the tables by term that f
    // reads are far larger than the caches, and a document's loads from them then overlap.
    for (const Posting& p : postings) ahead(p);
    for (size_t i = 0; i < postings.size(); ++i)
      TROVEL_RETURN_IF_ERROR(f(postings[i], n, extraOfPosting[i]));
    afterDocument(n);
  }
  return Status();
}

Status SegmentLoad::measureLists(std::vector<TermWalk>& walk) const {
  // What a range of documents adds to each term's lists, in `table`: its posting bytes (the
  // first posting's delta taken from document 0), vector bytes, postings, twins and last
  // document, and in a HalfWalk its first document.
  const auto measure = [this](auto& table, uint32_t from, uint32_t to) {
    return forEachPosting(
        [&table](const Posting& p, uint32_t doc, const Extra& e) -> Status {
          if (e.ownNorm)
            return Status::Error("segment: two norms for one document and field");
          auto& w = table[p.term];
          if (w.numPostings == std::numeric_limits<uint32_t>::max())
            return Status::Error("segment: too many postings");
          const uint64_t postings = uint64_t{w.postings} +
                                    UvarintSize(uint64_t{doc - w.prev} << 1 | 1) +
                                    (e.freq != 1 ? UvarintSize(e.freq) : 0);
          const uint64_t vectors = uint64_t{w.vectors} + e.VectorSize();
          TROVEL_RETURN_IF_ERROR(listsFit(postings, vectors));
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(w)>, HalfWalk>) {
            if (w.numPostings == 0)
              w.first = doc;
          }
          w.postings = static_cast<uint32_t>(postings);
          w.vectors = static_cast<uint32_t>(vectors);
          ++w.numPostings;
          w.share += p.twin ? 1 : 0;
          w.prev = doc;
          return Status();
        },
        [](uint32_t) {}, [&table](const Posting& p) { __builtin_prefetch(&table[p.term]); }, from,
        to);
  };
  // Two threads, each over half the documents: reading the postings is most of the walk. The
  // second half's table then joins the first's, each term's first posting there measured again
  // from the first half's last document. Its 24 bytes a term come below the peak of the
  // ordering before it (and of the second walk after it).
  const auto docs = static_cast<uint32_t>(docExtra_.size());
  if (docs < kSplitWalkDocs)
    return measure(walk, 0, docs);
  const uint32_t half = docs / 2;
  std::vector<HalfWalk> second(walk.size());
  Status secondStatus;
  {
    std::jthread helper([&] { secondStatus = measure(second, half, docs); });
    TROVEL_RETURN_IF_ERROR(measure(walk, 0, half));
  }
  TROVEL_RETURN_IF_ERROR(secondStatus);
  for (size_t t = 0; t < walk.size(); ++t) {
    TermWalk& w = walk[t];
    const HalfWalk& s = second[t];
    if (s.numPostings == 0)
      continue;
    // The term's first posting of the second half was measured from document 0: it follows
    // the last of the first half (document 0 when there is none).
    const uint64_t postings = uint64_t{w.postings} + s.postings -
                              UvarintSize(uint64_t{s.first} << 1 | 1) +
                              UvarintSize(uint64_t{s.first - w.prev} << 1 | 1);
    const uint64_t vectors = uint64_t{w.vectors} + s.vectors;
    const uint64_t numPostings = uint64_t{w.numPostings} + s.numPostings;
    if (numPostings >= std::numeric_limits<uint32_t>::max())
      return Status::Error("segment: too many postings");
    TROVEL_RETURN_IF_ERROR(listsFit(postings, vectors));
    w.postings = static_cast<uint32_t>(postings);
    w.vectors = static_cast<uint32_t>(vectors);
    w.numPostings = static_cast<uint32_t>(numPostings);
    w.share += s.share;
    w.prev = s.prev;
  }
  return Status();
}

Result<std::shared_ptr<const Segment>> SegmentLoad::Build(uint64_t expectedDocs) {
  if (tooMany_)
    return Status::Error("segment: too many postings");
  order();
  // The ordering's tables lie between those the walks keep: their pages go back before the
  // walk's table of every term is made.
  handBackFreePages();
  const size_t docs = idEnds_.size();
  if (docs != expectedDocs)
    return Status::Error("segment: the load's documents and the index's count differ");
  SegmentBuilder b(groupMaxima_);
  for (uint32_t n = 0; n < docs; ++n) {
    if (backOf_[n] == kNoBackIndex)
      return Status::Error("segment: a document without a back index row");
    if (storedOf_[n] == kNoStored)
      return Status::Error("segment: a document without its stored values");
  }
  // The back index entries stay as the load wrote them, each load term number standing for its
  // term's ordinal in its field's dictionary: its rank less the rank of its field's first term,
  // the greatest of those starts not above it. rank_ becomes that table once the walks are done.
  std::vector<uint32_t> fieldStarts;
  for (uint32_t r = 0; r < terms_.size(); ++r) {
    if (r == 0 || terms_[r].field != terms_[r - 1].field)
      fieldStarts.push_back(r);
  }
  // Each term's postings and vector bytes are laid out in place: one walk over the documents
  // in number order measures every term's lists, a second writes them, each term's postings at
  // its own cursor. No posting is sorted or copied on the way.
  std::vector<TermWalk> walk(terms_.size());
  TROVEL_RETURN_IF_ERROR(measureLists(walk));
  findShares(walk);
  for (const Term& t : terms_) {
    if (t.size > 0xffff)
      return Status::Error("segment: a term over 64 KiB");
  }
  // Each list's place in the arenas, which the walk reaches by 32-bit offsets.
  uint64_t postingBytes = 0;
  uint64_t vectorBytes = 0;
  uint32_t skipCount = 0;
  for (TermWalk& w : walk) {
    w.prev = 0;
    if (w.numPostings == 0 || w.share != kNoShare)
      continue;
    postingBytes += std::exchange(w.postings, static_cast<uint32_t>(postingBytes));
    vectorBytes += std::exchange(w.vectors, static_cast<uint32_t>(vectorBytes));
    w.skips = skipCount;
    if (w.numPostings > Segment::kPostingGroup)
      skipCount += (w.numPostings + Segment::kPostingGroup - 1) / Segment::kPostingGroup;
  }
  if (postingBytes > std::numeric_limits<uint32_t>::max())
    return Status::Error("segment: the postings over 4 GiB");
  if (vectorBytes > std::numeric_limits<uint32_t>::max())
    return Status::Error("segment: the term vectors over 4 GiB");
  // The IDs go to the segment as they are, the last step that can fail.
  TROVEL_RETURN_IF_ERROR(b.SetDocuments(std::move(ids_), std::move(idEnds_)));
  // Nothing fails from here on (a load whose segment fails still has all it needs for
  // WriteRows until here): what each step is done with is freed before the next, so the
  // postings and vector arenas are filled beside the load's extra bytes and little else.
  // The dictionaries, now that every term's lists have their place.
  std::vector<bool> hasPostings(norms_.size());
  for (size_t t = 0; t < terms_.size(); ++t) {
    // The terms' bytes lie in the order the load met them and a shared list's record in the
    // other field: both are fetched a few terms ahead.
    if (constexpr size_t kAhead = 32; t + kAhead < terms_.size()) {
      const auto ahead = static_cast<uint32_t>(t + kAhead);
      __builtin_prefetch(term(ahead).data());
      if (walk[ahead].share != kNoShare)
        __builtin_prefetch(&walk[walk[ahead].share]);
    }
    const TermWalk& w = walk[t].share != kNoShare ? walk[walk[t].share] : walk[t];
    (void)b.AddEntry(terms_[t].field, term(static_cast<uint32_t>(t)),
                     Segment::TermInfo{counts_[t], w.postings, w.vectors, w.numPostings, w.skips});
    if (w.numPostings > 0 && terms_[t].field < hasPostings.size())
      hasPostings[terms_[t].field] = true;
  }
  release(terms_);
  termBytes_ = ByteBlocks();
  release(counts_);
  // Norms by field and document, for the fields with postings (0 for a document without), as
  // codes into each field's distinct norms: half the bytes through the second walk, the
  // build's peak.
  std::vector<Segment::FieldNorms> norms(norms_.size());
  for (size_t f = 0; f < norms_.size(); ++f) {
    if (!hasPostings[f])
      continue;
    for (uint32_t& bits : norms_[f]) {
      if (bits == kNoNorm)
        bits = 0;
    }
    norms[f] = Segment::FieldNorms::Of(norms_[f]);
    release(norms_[f]);
  }
  release(norms_);
  handBackFreePages();

  // The arenas take memory as the walk writes them, while the walk hands back the pages of each
  // block of extra bytes once it has read the last document there: with IDs in about the
  // list's order, the arenas grow as the blocks go.
  ArenaBytes postings(postingBytes);
  ArenaBytes vectors(vectorBytes);
  std::vector<uint32_t> docsLeft(extra_.BlockCount());
  for (uint32_t at : docExtra_) {
    if (at != kNoExtra)
      ++docsLeft[at >> 16];
  }
  std::vector<Segment::Skip> skips(skipCount);
  // A list two fields share is read with either field's norms: a group's greatest impact takes
  // each document's greatest norm.
  std::vector<float> groupMax;
  std::vector<float> maxNorm;
  if (groupMaxima_) {
    groupMax.assign(skipCount, 0.0f);
    maxNorm.assign(static_cast<size_t>(expectedDocs), 0.0f);
    for (const Segment::FieldNorms& n : norms) {
      for (size_t d = 0; d < n.Size(); ++d) maxNorm[d] = std::max(maxNorm[d], n.At(d));
    }
  }
  // Each term's vector and skip places move on as it is written; the dictionaries hold where
  // they began.
  (void)forEachPosting(
      [&](const Posting& p, uint32_t doc, const Extra& e) -> Status {
        TermWalk& w = walk[p.term];
        if (w.share != kNoShare)
          return Status();
        const uint64_t freq = e.freq;

        char* const begin = postings.data() + w.postings + w.cursor;
        char* out = begin;
        out += PutUvarint(out, uint64_t{doc - w.prev} << 1 | (freq == 1 ? 1 : 0));
        if (freq != 1)
          out += PutUvarint(out, freq);
        w.cursor += static_cast<uint32_t>(out - begin);
        w.vectors += e.PutVectors(vectors.data() + w.vectors) - (vectors.data() + w.vectors);
        w.prev = doc;
        const bool grouped = w.numPostings > Segment::kPostingGroup;
        if (grouped && !groupMax.empty()) {
          float& m = groupMax[w.skips];
          m = std::max(m, Segment::FloatAtLeast(Segment::Impact(freq, maxNorm[doc])));
        }
        if (++w.written == w.numPostings ? grouped : w.written % Segment::kPostingGroup == 0)
          skips[w.skips++] = {doc, w.cursor};
        return Status();
      },
      [&](uint32_t doc) {
        const uint32_t at = docExtra_[doc];
        if (at != kNoExtra && --docsLeft[at >> 16] == 0)
          extra_.Discard(at >> 16);
      },
      [&walk](const Posting& p) { __builtin_prefetch(&walk[p.term]); });
  release(walk);
  release(maxNorm);
  std::vector<uint16_t> vectorFields(vectorFields_.size());
  for (size_t f = 0; f < vectorFields.size(); ++f)
    vectorFields[f] = vectorField(static_cast<uint16_t>(f));
  b.SetPostings(std::move(postings), std::move(vectors), std::move(skips), {}, std::move(norms),
                std::move(vectorFields), std::move(groupMax));
  for (uint32_t& r : rank_) r -= *(std::upper_bound(fieldStarts.begin(), fieldStarts.end(), r) - 1);
  b.SetBackIndex(std::move(back_), std::move(backOf_), std::move(rank_));
  // The stored values stay in the blocks the load put them in.
  b.SetStored(std::move(stored_), std::move(storedOf_));
  *this = SegmentLoad();
  // The load's extra bytes were many blocks, between which the segment's stored values and back
  // index sit: their pages go back before the dictionaries' slots and the norms are made.
  handBackFreePages();
  auto seg = b.Finish();
  handBackFreePages();
  return seg;
}

Status SegmentLoad::WriteRows(store::KVBatch& batch) {
  std::string vectors;
  std::string entry;
  if (tooMany_)
    return Status::Error("segment: too many postings");
  order();
  const std::vector<uint32_t>& counts = counts_;
  std::string key;
  std::string value;
  for (uint32_t t = 0; t < terms_.size(); ++t) {
    key.resize(term(t).size() + 3);
    DictionaryRowKeyTo(key.data(), terms_[t].field, term(t));
    value.clear();
    AppendUvarint(value, counts[t]);
    batch.Set(key, value);
  }
  TROVEL_RETURN_IF_ERROR(
      forEachPosting([&](const Posting& p, uint32_t doc, const Extra& e) -> Status {
        const Term& t = terms_[p.term];
        const std::string_view bytes = termOf(t);
        const std::string_view id = docID(doc);
        key.resize(bytes.size() + id.size() + 4);
        key.resize(TermFrequencyRowKeyTo(key.data(), t.field, bytes, id));
        entry.resize(e.VectorSize());
        (void)e.PutVectors(entry.data());
        const auto* vp = reinterpret_cast<const unsigned char*>(entry.data());
        compact_vectors::Unpack(vp, vectorField(t.field), bytes.size(), vectors);
        termValue(value, e.freq, normBitsOf(p, doc, e), vectors);
        batch.Set(key, value);
        return Status();
      }));
  BackIndexRow row;
  for (uint32_t n = 0; n < idEnds_.size(); ++n) {
    if (backOf_[n] == kNoBackIndex)
      return Status::Error("segment: a document without a back index row");
    const unsigned char* p = back_.At(backOf_[n]);
    compact_back_index::Decode(p, row.termsEntries, row.storedEntries,
                               [this](uint16_t, uint32_t t) { return term(rank_[t]); });
    row.doc.assign(docID(n));
    TROVEL_RETURN_IF_ERROR(setRow(batch, row, key, value));
    if (storedOf_[n] != kNoStored)
      setStoredRows(batch, docID(n), stored_.At(storedOf_[n]), key);
  }
  *this = SegmentLoad();
  return Status();
}

Status WriteSegmentRows(const Segment& s, store::KVBatch& batch) {
  std::string key;
  std::string value;
  std::string vectors;
  for (uint32_t n = 0; s.HasStored() && n < s.DocCount(); ++n)
    setStoredRows(batch, s.DocID(n), s.StoredEntry(n), key);
  if (s.HasBackIndex()) {
    for (uint32_t n = 0; n < s.DocCount(); ++n) {
      const std::string_view id = s.DocID(n);
      key.resize(id.size() + 1);
      key.resize(BackIndexRowKeyTo(key.data(), id));
      TROVEL_ASSIGN_OR_RETURN(std::string v, s.BackIndexValue(n));
      batch.Set(key, v);
    }
  }
  for (size_t f = 0; f < s.FieldCount(); ++f) {
    const auto field = static_cast<uint16_t>(f);
    const float* norms = s.Norms(field);
    Segment::TermCursor c(s, field);
    for (c.Seek({}); c.Valid(); c.Next()) {
      const std::string_view term = c.Term();
      const Segment::TermInfo& info = c.Info();
      key.resize(term.size() + 3);
      DictionaryRowKeyTo(key.data(), field, term);
      value.clear();
      AppendUvarint(value, info.Count);
      batch.Set(key, value);
      const auto* p = reinterpret_cast<const unsigned char*>(s.PostingsArena()) + info.Postings;
      const auto* vp = reinterpret_cast<const unsigned char*>(s.VectorArena()) + info.Vectors;
      uint32_t doc = 0;
      for (uint32_t i = 0; i < info.NumPostings; ++i) {
        uint64_t freq = 0;
        Segment::DecodePosting(p, doc, freq);
        compact_vectors::Unpack(vp, s.VectorField(field), term.size(), vectors);
        const std::string_view id = s.DocID(doc);
        key.resize(term.size() + id.size() + 4);
        key.resize(TermFrequencyRowKeyTo(key.data(), field, term, id));
        termValue(value, freq, std::bit_cast<uint32_t>(norms[doc]), vectors);
        batch.Set(key, value);
      }
    }
  }
  return Status();
}

}  // namespace trovel::index::upsidedown
