/*
 * Builds an in-memory segment of sorted documents, front-coded term dictionaries and varint
 * posting lists, and answers lookups over it. Segment::Build feeds a SegmentBuilder from the
 * store's rows: documents first, then terms, then each term's postings. That order matters, since
 * postings refer to documents by number and BeginTerm sizes the norm arrays by the document count.
 * Finish writes the dictionary last, when each term's offsets into the shared posting and vector
 * bytes are known, and gives the segment out as const. Lookups go from a term to its TermInfo, by
 * hash slots or a TermCursor, and the postings offset in it also finds the list's decoded form in
 * Dense.
 */
#include "trovel/index/upsidedown/segment.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "trovel/base/coding.h"
#include "trovel/index/upsidedown/rows.h"

#if __has_include(<sys/mman.h>) && __has_include(<unistd.h>)
#include <sys/mman.h>
#include <unistd.h>
#define TROVEL_DISCARDS_PAGES 1
#else
#define TROVEL_DISCARDS_PAGES 0
#endif

namespace trovel::index::upsidedown {

namespace compact_vectors {

namespace {

// Puts the sign in the low bit so that small differences of either sign stay short varints: 0, -1,
// 1, -2 become 0, 1, 2, 3. The shift by 63 gives all ones for a negative value, and the xor then
// flips the other bits.
uint64_t zigzag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
// The low bit, negated, is the mask that flips the bits back: 3 gives 1 ^ -1 = -2.
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// The header is the length shifted left by one, so its low bit is 0, which tells readers that
// plain row bytes follow. A row of 5 bytes gets header 10, an empty row the single byte 0.
void appendRaw(std::string_view row, std::string& out) {
  AppendUvarint(out, uint64_t{row.size()} << 1);
  out.append(row);
}

// Below this bound the difference of two offsets fits a signed 64-bit value, and zigzag's doubling
// of it does not overflow.
constexpr uint64_t kMost = uint64_t{1} << 61;

// Whether occurrence o, after those in `before`, can be packed.
bool packable(const Occurrence& o, std::span<const Occurrence> before) {
  // The packed form has no place for array positions and holds one field for the whole entry.
  // Position steps and lengths are written unsigned, so positions may not fall and an end may not
  // precede its start; starts may go back, as their differences are signed.
  return o.arrayPositions.empty() && o.pos < kMost && o.start < kMost && o.end < kMost &&
         o.end >= o.start &&
         (before.empty() || (o.field == before[0].field && o.pos >= before.back().pos));
}

// The entry of occurrences that can all be packed (at least one).
void packValid(std::span<const Occurrence> occ, uint16_t field, size_t termSize, std::string& out) {
  // The field is written only where it differs from the one the reader will pass to Unpack.
  const bool ownField = occ[0].field != field;
  // When each occurrence is exactly as long as the term, the lengths are left out and Unpack takes
  // them from termSize.
  const bool termSpans = std::all_of(occ.begin(), occ.end(), [termSize](const Occurrence& o) {
    return o.end - o.start == termSize;
  });
  // Bit 0 marks a packed entry, bit 1 a stored field, bit 2 lengths left out, and the count starts
  // at bit 3. Two occurrences in the posting's own field, both as long as the term, give 16 + 4 +
  // 1 = 21.
  AppendUvarint(out, uint64_t{occ.size()} << 3 | (termSpans ? 4 : 0) | (ownField ? 2 : 0) | 1);
  if (ownField)
    AppendUvarint(out, occ[0].field);
  uint64_t prevPos = 0;
  uint64_t prevEnd = 0;
  for (const Occurrence& o : occ) {
    // For a term of 3 bytes at position 1, bytes 0 to 3, and position 4, bytes 10 to 13, the entry
    // is 21, then 1 0, then 3 14: the second start is 7 past the previous end, and zigzag makes
    // that 14.
    AppendUvarint(out, o.pos - prevPos);
    // The first start is never negative; a later one may come before the previous end.
    AppendUvarint(out, &o == &occ[0]
                           ? o.start
                           : zigzag(static_cast<int64_t>(o.start) - static_cast<int64_t>(prevEnd)));
    if (!termSpans)
      AppendUvarint(out, o.end - o.start);
    prevPos = o.pos;
    prevEnd = o.end;
  }
}

}  // namespace

// Appends one entry for a row's occurrence bytes, packed where Unpack can give back the very same
// bytes and raw otherwise, so a row of any content is kept without loss.
void Pack(std::string_view row, uint16_t field, size_t termSize, std::string& out) {
  // Read the occurrences and write them again: only bytes that come back the same are packed.
  thread_local std::vector<Occurrence> occ;
  // A varint may be written longer than it need be and still read as the same number. Unpack
  // writes the shortest form, so the row is compared with its own re-encoding before it is packed.
  // The buffers are per thread to keep their capacity between calls.
  thread_local std::string again;
  occ.clear();
  again.clear();
  const char* p = row.data();
  const char* end = p + row.size();
  while (p < end) {
    Occurrence o{};
    uint64_t positions = 0;
    // A cut-off varint, an array position or an occurrence that cannot be packed sends the whole
    // row to the raw form. The count of array positions is tested here because it is never stored
    // in o, whose own list stays empty.
    if (!ReadUvarint(p, end, o.field) || !ReadUvarint(p, end, o.pos) ||
        !ReadUvarint(p, end, o.start) || !ReadUvarint(p, end, o.end) ||
        !ReadUvarint(p, end, positions) || positions != 0 || !packable(o, occ)) {
      appendRaw(row, out);
      return;
    }
    AppendUvarint(again, o.field);
    AppendUvarint(again, o.pos);
    AppendUvarint(again, o.start);
    AppendUvarint(again, o.end);
    AppendUvarint(again, 0);
    occ.push_back(o);
  }
  // An empty row goes raw too, since packValid reads the first occurrence.
  if (occ.empty() || again != row) {
    appendRaw(row, out);
    return;
  }
  packValid(occ, field, termSize, out);
}

// Gives the same kind of entry as Pack for occurrences that are already decoded, so no round trip
// is needed to compare bytes.
void PackOccurrences(std::span<const Occurrence> occurrences, uint16_t field, size_t termSize,
                     std::string& out) {
  bool all = !occurrences.empty();
  // Each occurrence is checked against those before it, as the field must equal the first one's
  // and the position must not fall below the last one's.
  for (size_t i = 0; all && i < occurrences.size(); ++i)
    all = packable(occurrences[i], occurrences.first(i));
  if (all) {
    packValid(occurrences, field, termSize, out);
    return;
  }
  // Kept as the row's bytes, which are canonical varints.
  thread_local std::string row;
  row.clear();
  for (const Occurrence& o : occurrences) {
    AppendUvarint(row, o.field);
    AppendUvarint(row, o.pos);
    AppendUvarint(row, o.start);
    AppendUvarint(row, o.end);
    AppendUvarint(row, o.arrayPositions.size());
    for (uint64_t a : o.arrayPositions) AppendUvarint(row, a);
  }
  appendRaw(row, out);
}

// Rebuilds the row's bytes in out and leaves p just past the entry. The reads have no bounds
// check, so p must stand at the start of a whole entry, and field and termSize must be those given
// when it was packed: the header may say that they stand in for values left out.
void Unpack(const unsigned char*& p, uint16_t field, size_t termSize, std::string& out) {
  out.clear();
  const uint64_t h = ReadUvarint64Unchecked(p);
  if ((h & 1) == 0) {
    out.assign(reinterpret_cast<const char*>(p), h >> 1);
    p += h >> 1;
    return;
  }
  const uint64_t f = (h & 2) != 0 ? ReadUvarint64Unchecked(p) : field;
  const bool termSpans = (h & 4) != 0;
  uint64_t pos = 0;
  uint64_t end = 0;
  for (uint64_t i = 0; i < h >> 3; ++i) {
    pos += ReadUvarint64Unchecked(p);
    const uint64_t s = ReadUvarint64Unchecked(p);
    // In the entry 21, 1 0, 3 14 the first start is 0 and its end 3; the second is 3 +
    // unzigzag(14) = 10, with its end at 13 for a term of 3 bytes.
    const auto start = i == 0 ? s : static_cast<uint64_t>(static_cast<int64_t>(end) + unzigzag(s));
    end = start + (termSpans ? termSize : ReadUvarint64Unchecked(p));
    AppendUvarint(out, f);
    AppendUvarint(out, pos);
    AppendUvarint(out, start);
    AppendUvarint(out, end);
    // Packed occurrences have no array positions, but the row format still holds their count.
    AppendUvarint(out, 0);
  }
}

// Passes over an entry without the field or the term's size, because the header alone tells which
// varints were written.
void Skip(const unsigned char*& p) {
  const uint64_t h = ReadUvarint64Unchecked(p);
  SkipAfter(h, p);
}

// For a caller that has read the header h itself; p must stand just after it.
void SkipAfter(uint64_t h, const unsigned char*& p) {
  if ((h & 1) == 0) {
    p += h >> 1;
    return;
  }
  if ((h & 2) != 0)
    (void)ReadUvarint64Unchecked(p);
  // A position and a start are stored for each occurrence, and a length as the third unless bit 2
  // is set. Header 21 thus has 2 * 2 = 4 varints after it.
  const uint64_t perOccurrence = (h & 4) != 0 ? 2 : 3;
  for (uint64_t i = 0; i < perOccurrence * (h >> 3); ++i) (void)ReadUvarint64Unchecked(p);
}

}  // namespace compact_vectors

// Hands out room at the end of the last block, or in a new one when it does not fit. Blocks are
// never resized and the vector moves only their owning pointers, so places given out earlier stay
// valid. On null, `at` is left unset.
char* ByteBlocks::Room(size_t bytes, uint32_t& at) {
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < bytes) {
    // Block numbers take the upper 16 bits of `at`, all ones being no place at all.
    if (blocks_.size() >= 0xffff)
      return nullptr;
    Block& b = blocks_.emplace_back();
    // An entry larger than kBlock gets a block of exactly its own size, which is full at once.
    b.capacity = std::max(bytes, kBlock);
    b.bytes = std::make_unique_for_overwrite<char[]>(b.capacity);
  }
  Block& b = blocks_.back();
  // Past kBlock bytes only a block's first (and only) entry begins.
  at = static_cast<uint32_t>((blocks_.size() - 1) << 16 | b.size);
  char* out = b.bytes.get() + b.size;
  b.size += bytes;
  return out;
}

// Gives the memory behind a block back to the system while its address range stays allocated. What
// the block held is lost, and where pages cannot be discarded the call does nothing.
void ByteBlocks::Discard(uint32_t b) {
#if TROVEL_DISCARDS_PAGES
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  char* const bytes = blocks_[b].bytes.get();
  const auto begin = reinterpret_cast<uintptr_t>(bytes);
  // The start is rounded up and the end down, since the pages at the edges may hold other
  // allocations. With 4 KiB pages, a block from 0x1100 to 0x5200 gives up only 0x2000 to 0x5000.
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t end = (begin + blocks_[b].capacity) & ~(page - 1);
  // A block that covers no whole page has first at or past end, and the unsigned length would
  // wrap.
  if (first < end)
    (void)madvise(bytes + (first - begin), end - first, MADV_DONTNEED);
#else
  (void)b;
#endif
}

// Counts the room allocated, whether or not it is filled or has been discarded.
size_t ByteBlocks::Size() const {
  size_t n = blocks_.capacity() * sizeof(Block);
  for (const Block& b : blocks_) n += b.capacity;
  return n;
}

SegmentBuilder::SegmentBuilder(bool groupMaxima)
    : seg_(std::make_shared<Segment>()), groupMaxima_(groupMaxima) {}

// The stored entries are taken over as they are; Finish checks that storedAt is either empty or
// has one place a document.
void SegmentBuilder::SetStored(ByteBlocks stored, std::vector<uint32_t> storedAt) {
  seg_->stored_ = std::move(stored);
  seg_->storedAt_ = std::move(storedAt);
}

void SegmentBuilder::SetBackIndex(ByteBlocks entries, std::vector<uint32_t> backAt,
                                  std::vector<uint32_t> termOrd) {
  seg_->backIndex_ = std::move(entries);
  seg_->backAt_ = std::move(backAt);
  seg_->backTermOrd_ = std::move(termOrd);
}

// Gives the document the next number. IDs must rise strictly, duplicates being refused, because
// LowerBound searches them by halves. A 0xff byte is barred since it separates the term from the
// ID in term frequency keys.
Status SegmentBuilder::AddDocument(std::string_view id) {
  Segment& s = *seg_;
  if (id.empty() || id.find(kByteSeparator) != std::string_view::npos)
    return Status::Error("segment: an empty document ID or one holding a 0xff byte");
  if (s.DocCount() > 0 && s.DocID(s.DocCount() - 1) >= id)
    return Status::Error("segment: document IDs out of order");
  // The ends are kept as 32-bit offsets into the joined IDs, so the bytes of all IDs together are
  // bounded as well as their number.
  if (s.idEnd_.size() >= std::numeric_limits<uint32_t>::max() - 1 ||
      s.ids_.size() + id.size() > std::numeric_limits<uint32_t>::max())
    return Status::Error("segment: too many documents");
  s.ids_.append(id);
  // Only ends are kept, an ID beginning where the one before it ends: "ab" and "abc" are stored as
  // "ababc" with ends 2 and 5.
  s.idEnd_.push_back(static_cast<uint32_t>(s.ids_.size()));
  return Status();
}

// Sets all documents at once under the rules of AddDocument. Everything is checked before anything
// is moved, so on an error the caller's buffers and the builder are unchanged.
Status SegmentBuilder::SetDocuments(std::string&& ids, std::vector<uint32_t>&& ends) {
  Segment& s = *seg_;
  if (s.DocCount() > 0)
    return Status::Error("segment: documents set after others");
  if (ends.size() >= std::numeric_limits<uint32_t>::max() - 1)
    return Status::Error("segment: too many documents");
  std::string_view previous;
  for (size_t n = 0; n < ends.size(); ++n) {
    const uint32_t begin = n == 0 ? 0 : ends[n - 1];
    // Checked before the ID is cut out: an end below its begin would make the unsigned length
    // wrap.
    if (ends[n] < begin || ends[n] > ids.size())
      return Status::Error("segment: document IDs out of their bytes");
    const std::string_view id = std::string_view(ids).substr(begin, ends[n] - begin);
    if (id.empty() || id.find(kByteSeparator) != std::string_view::npos)
      return Status::Error("segment: an empty document ID or one holding a 0xff byte");
    if (n > 0 && previous >= id)
      return Status::Error("segment: document IDs out of order");
    previous = id;
  }
  // The last end must take in all bytes, so that none belong to no document.
  if (!ends.empty() && ends.back() != ids.size())
    return Status::Error("segment: document IDs out of their bytes");
  s.ids_ = std::move(ids);
  s.idEnd_ = std::move(ends);
  return Status();
}

// The index returned is what BeginTerm takes. The terms must stand in order of field, then term,
// before TermIndex or Finish runs: the one searches by halves, the other front-codes each term
// against its predecessor. Sorting them moves the indexes.
size_t SegmentBuilder::AddTerm(uint16_t field, std::string term, uint64_t count) {
  Term& t = terms_.emplace_back();
  t.field = field;
  t.term = std::move(term);
  t.info.Count = count;
  return terms_.size() - 1;
}

std::optional<size_t> SegmentBuilder::TermIndex(uint16_t field, std::string_view term) const {
  auto at = std::lower_bound(terms_.begin(), terms_.end(), std::pair(field, term),
                             [](const Term& t, const std::pair<uint16_t, std::string_view>& v) {
                               return t.field != v.first ? t.field < v.first
                                                         : std::string_view(t.term) < v.second;
                             });
  if (at == terms_.end() || at->field != field || at->term != term)
    return std::nullopt;
  return static_cast<size_t>(at - terms_.begin());
}

// Takes finished posting data instead of building it through BeginTerm and AddPosting. The infos
// go with the terms by index, so they must be in the order of terms_, and their offsets must point
// into the arenas passed with them.
void SegmentBuilder::SetPostings(ArenaBytes postings, ArenaBytes vectors,
                                 std::vector<Segment::Skip> skips,
                                 std::vector<Segment::TermInfo> infos,
                                 std::vector<Segment::FieldNorms> norms,
                                 std::vector<uint16_t> vectorFields, std::vector<float> groupMax) {
  Segment& s = *seg_;
  s.postings_ = std::move(postings);
  s.vectors_ = std::move(vectors);
  s.skips_ = std::move(skips);
  if (groupMaxima_)
    s.groupMax_ = std::move(groupMax);
  for (size_t i = 0; i < terms_.size() && i < infos.size(); ++i) {
    // The count was given to AddTerm, so it is carried over the overwriting of the other figures.
    const uint64_t count = terms_[i].info.Count;
    terms_[i].info = infos[i];
    terms_[i].info.Count = count;
  }
  norms_ = std::move(norms);
  vectorFields_ = std::move(vectorFields);
}

// Closes the term before it and opens this one at the present ends of the shared arrays. A term's
// data is one unbroken run, so terms cannot be interleaved. The documents must be complete by now.
void SegmentBuilder::BeginTerm(size_t termIndex) {
  endTerm();
  Segment& s = *seg_;
  current_ = &terms_[termIndex];
  current_->info.Postings = s.postings_.size();
  current_->info.Vectors = s.vectors_.size();
  current_->info.Skips = static_cast<uint32_t>(s.skips_.size());
  // Zero serves as the base of the first difference. Document 0 can still be a first posting,
  // because AddPosting compares with prev_ only once the term has one.
  prev_ = 0;
  inGroup_ = 0;
  groupMax_ = 0;
  const uint16_t field = current_->field;
  if (normBits_.size() <= field) {
    normBits_.resize(size_t{field} + 1);
    normSet_.resize(size_t{field} + 1);
  }
  // The norms belong to the field, not the term, so the arrays are made at the field's first term
  // and shared by its later ones.
  if (normBits_[field].empty()) {
    normBits_[field].assign(s.DocCount(), 0);
    normSet_[field].assign(s.DocCount(), false);
  }
}

// Records the group's last document and the offset, counted from the term's first posting byte, at
// which the next group starts. The next posting's difference is taken from that same document, so
// decoding can start from a skip entry. Groups' maxima are added in step with the entries, one for
// each.
void SegmentBuilder::endGroup() {
  Segment& s = *seg_;
  s.skips_.push_back({prev_, static_cast<uint32_t>(s.postings_.size() - current_->info.Postings)});
  if (groupMaxima_)
    s.groupMax_.push_back(groupMax_);
  inGroup_ = 0;
  groupMax_ = 0;
}

// Does nothing when no term is open, so both BeginTerm and Finish may call it.
void SegmentBuilder::endTerm() {
  if (current_ == nullptr)
    return;
  Segment& s = *seg_;
  const Segment::TermInfo& info = current_->info;
  // A list of exactly kPostingGroup postings has already had its group closed by AddPosting, so
  // the entry is cut off again here. AddEntry writes no skip index for such a list.
  if (info.NumPostings <= Segment::kPostingGroup) {
    // One group: no skip entries.
    s.skips_.resize(info.Skips);
    if (groupMaxima_)
      s.groupMax_.resize(info.Skips);
  } else if (inGroup_ > 0) {
    // The last group of a long list is seldom full and still gets its entry.
    endGroup();
  }
  current_ = nullptr;
}

// Appends one posting to the term opened by BeginTerm. Documents must rise strictly within a term;
// the first may be any document of the segment.
Status SegmentBuilder::AddPosting(uint32_t doc, uint64_t freq, uint32_t normBits,
                                  std::string_view vectors) {
  Segment& s = *seg_;
  Segment::TermInfo& info = current_->info;
  if (doc >= s.DocCount() || (info.NumPostings > 0 && doc <= prev_))
    return Status::Error("segment: postings out of order");
  const uint16_t field = current_->field;
  // The norm is kept once for each document and field, not in the posting, so all terms of the
  // field must agree on it. Bits are compared rather than floats, which would make a NaN differ
  // from itself.
  if (normSet_[field][doc] && normBits_[field][doc] != normBits)
    return Status::Error("segment: two norms for one document and field");
  normSet_[field][doc] = true;
  normBits_[field][doc] = normBits;
  if (info.NumPostings == std::numeric_limits<uint32_t>::max())
    return Status::Error("segment: too many postings");
  const uint64_t delta = doc - prev_;
  char posting[2 * kMaxVarintBytes];
  // The low bit says that the frequency is 1 and is not written, the commonest case in most text.
  // Document 7 after document 4 is 3 << 1 | 1 = 7 at frequency 1, and the two varints 6 and 5 at
  // frequency 5.
  char* end = posting + PutUvarint(posting, delta << 1 | (freq == 1 ? 1 : 0));
  if (freq != 1)
    end += PutUvarint(end, freq);
  s.postings_.insert(s.postings_.end(), posting, end);
  s.vectors_.insert(s.vectors_.end(), vectors.begin(), vectors.end());
  prev_ = doc;
  ++info.NumPostings;
  if (groupMaxima_)
    groupMax_ = std::max(
        groupMax_, Segment::FloatAtLeast(Segment::Impact(freq, std::bit_cast<float>(normBits))));
  if (++inGroup_ == Segment::kPostingGroup)
    endGroup();
  // Skip entries hold 32-bit offsets from the start of the list, which bounds its length in bytes.
  if (s.postings_.size() - info.Postings > std::numeric_limits<uint32_t>::max())
    return Status::Error("segment: a posting list over 4 GiB");
  return Status();
}

// Writes a dictionary entry: the length shared with the term before, the length of the rest, the
// rest, then the term's figures. "apply" after "apple" is 4, 1, "y". Terms of a field must come in
// ascending order and without a break, as lastTerm_ holds one predecessor only.
Status SegmentBuilder::AddEntry(uint16_t field, std::string_view term,
                                const Segment::TermInfo& info) {
  Segment& s = *seg_;
  if (s.fields_.size() <= field) {
    s.fields_.resize(size_t{field} + 1);
    termsInField_.resize(size_t{field} + 1, 0);
  }
  if (field != lastField_) {
    lastField_ = field;
    lastTerm_.clear();
  }
  Segment::FieldPart& out = s.fields_[field];
  const size_t inField = termsInField_[field]++;
  size_t shared = 0;
  // The first entry of each block shares nothing, so a reader can start at a block without any
  // earlier term.
  if (inField % Segment::kTermBlock == 0) {
    out.blocks.push_back(static_cast<uint32_t>(out.dict.size()));
  } else {
    const size_t most = std::min(lastTerm_.size(), term.size());
    while (shared < most && lastTerm_[shared] == term[shared]) ++shared;
  }
  // The entry's varints are written on the stack and appended in two pieces: an append a varint
  // was most of an entry's cost.
  char head[2 * kMaxVarintBytes];
  size_t n = PutUvarint(head, shared);
  n += PutUvarint(head + n, term.size() - shared);
  out.dict.append(head, n);
  if (inField % Segment::kTermBlock == 0) {
    // The first term of a block stands whole in the dictionary. Its place and length let searches
    // compare it there without decoding the entry; the length has 16 bits, hence the limit below.
    out.blockTerm.push_back(static_cast<uint32_t>(out.dict.size()));
    out.blockTermLen.push_back(static_cast<uint16_t>(std::min<size_t>(term.size(), 0xffff)));
    if (term.size() > 0xffff)
      return Status::Error("segment: a term over 64 KiB");
  }
  char tail[5 * kMaxVarintBytes];
  n = PutUvarint(tail, info.Count);
  n += PutUvarint(tail + n, info.Postings);
  n += PutUvarint(tail + n, info.Vectors);
  n += PutUvarint(tail + n, info.NumPostings);
  // The skip index is there only for a list of more than one group. readTermInfo, skipTermInfo and
  // TermCursor::decode test the same condition and must change along with this.
  if (info.NumPostings > Segment::kPostingGroup)
    n += PutUvarint(tail + n, info.Skips);
  out.dict.append(term.substr(shared));
  out.dict.append(tail, n);
  lastTerm_.assign(term);
  return Status();
}

// Completes the segment and gives it up: seg_ is moved out, so the builder cannot be used
// afterwards.
Result<std::shared_ptr<const Segment>> SegmentBuilder::Finish() {
  endTerm();
  Segment& s = *seg_;
  // An empty table means that part was never set, which is allowed; otherwise there must be one
  // place for each document.
  if (!s.backAt_.empty() && s.backAt_.size() != s.DocCount())
    return Status::Error("segment: back index entries and documents differ in number");
  if (!s.storedAt_.empty() && s.storedAt_.size() != s.DocCount())
    return Status::Error("segment: stored entries and documents differ in number");
  // The entries hold each list's offsets and number of postings as varints of varying length, so
  // they can be written only once all postings are in.
  for (const Term& t : terms_) TROVEL_RETURN_IF_ERROR(AddEntry(t.field, t.term, t.info));
  for (size_t f = 0; f < s.fields_.size(); ++f) {
    // A field for which SetPostings gave no vector field uses its own number.
    s.fields_[f].vectorField =
        f < vectorFields_.size() ? vectorFields_[f] : static_cast<uint16_t>(f);
    if (termsInField_[f] > 0)
      Segment::buildSlots(s.fields_[f], termsInField_[f]);
  }
  // These are the norms gathered by AddPosting; fields that never had a term opened have none to
  // copy.
  for (size_t f = 0; f < normBits_.size(); ++f) {
    if (normBits_[f].empty() || f >= s.fields_.size())
      continue;
    std::vector<float>& norms = s.fields_[f].norms;
    norms.resize(s.DocCount());
    for (uint32_t d = 0; d < s.DocCount(); ++d) norms[d] = std::bit_cast<float>(normBits_[f][d]);
  }
  // The norms as floats, read once a posting: a code's table costs a query a second load.
  for (size_t f = 0; f < norms_.size() && f < s.fields_.size(); ++f) {
    const Segment::FieldNorms& n = norms_[f];
    if (n.Size() == 0)
      continue;
    std::vector<float>& norms = s.fields_[f].norms;
    norms.resize(s.DocCount());
    // Documents past the end of the given norms keep the zero that resize gave them.
    for (uint32_t d = 0; d < s.DocCount() && d < n.Size(); ++d) norms[d] = n.At(d);
    // Each field's codes are freed as soon as they are expanded, so that both forms are not held
    // for all fields at once.
    norms_[f] = Segment::FieldNorms();
  }
  if (groupMaxima_) {
    // Both steps walk the finished dictionary with a TermCursor, and keepDense also reads the
    // norms filled in above, so neither can run earlier.
    keepDense();
    keepSpellings();
  }
  for (Segment::FieldPart& f : s.fields_) f.dict.shrink_to_fit();
  s.ids_.shrink_to_fit();
  s.idEnd_.shrink_to_fit();
  s.postings_.shrink_to_fit();
  s.skips_.shrink_to_fit();
  s.groupMax_.shrink_to_fit();
  s.vectors_.shrink_to_fit();
  terms_.clear();
  normBits_.clear();
  norms_.clear();
  normSet_.clear();
  vectorFields_.clear();
  return std::shared_ptr<const Segment>(std::move(seg_));
}

// Decodes the long posting lists into plain arrays: document offsets and frequencies, a bitmap of
// the documents, and a rank and a greatest impact for each bitmap word. Lists that do not fit the
// narrow types stay only in their varint form.
void SegmentBuilder::keepDense() {
  Segment& s = *seg_;
  // A list must hold at least a sixteenth of the documents, so the bitmap takes at most 16 bits a
  // posting. With 1,600,000 documents that is 100,000 postings, unless kDenseAtLeast is larger.
  const uint64_t atLeast = std::max<uint64_t>(Segment::kDenseAtLeast, s.DocCount() / 16);
  // Rounded up to whole words: 130 documents need 3.
  const size_t words = (s.DocCount() + 63) / 64;
  std::vector<uint16_t> offsets;
  std::vector<uint8_t> freqs;
  std::vector<uint32_t> docs;
  // The lists kept so far, by their postings' offset: a list two fields share is kept once, its
  // maxima those of both fields' norms.
  std::unordered_map<uint64_t, size_t> kept;
  // Room for every list that may be kept, reserved at once: grown as lists come, each vector
  // would hold its old buffer beside a new one twice as long, and a last copy to fit. Pages of
  // the room no list fills are never touched.
  {
    std::unordered_set<uint64_t> lists;
    uint64_t postings = 0;
    for (size_t f = 0; f < s.fields_.size(); ++f) {
      Segment::TermCursor c(s, static_cast<uint16_t>(f));
      for (c.Seek(""); c.Valid(); c.Next()) {
        // The insertion fails for an offset already seen, so a list shared by two terms is counted
        // once. Lists turned down later for their size are counted too, which makes this an upper
        // bound.
        if (c.Count() >= atLeast && c.Info().NumPostings >= atLeast &&
            lists.insert(c.Info().Postings).second)
          postings += c.Info().NumPostings;
      }
    }
    s.denseAt_.reserve(lists.size());
    s.denseOffsets_.reserve(postings);
    s.denseFreqs_.reserve(postings);
    s.denseBits_.reserve(lists.size() * words);
    s.denseRanks_.reserve(lists.size() * words);
    s.denseMax_.reserve(lists.size() * words);
  }
  for (size_t f = 0; f < s.fields_.size(); ++f) {
    const float* const norms = s.Norms(static_cast<uint16_t>(f));
    Segment::TermCursor c(s, static_cast<uint16_t>(f));
    for (c.Seek(""); c.Valid(); c.Next()) {
      if (c.Count() < atLeast)
        continue;
      const Segment::TermInfo& info = c.Info();
      if (info.NumPostings < atLeast)
        continue;
      offsets.clear();
      freqs.clear();
      docs.clear();
      const auto* p = reinterpret_cast<const unsigned char*>(s.PostingsArena()) + info.Postings;
      uint32_t doc = 0;
      uint32_t first = 0;
      uint32_t base = 0;
      uint64_t freq = 0;
      bool fits = true;
      for (uint32_t i = 0; i < info.NumPostings && fits; ++i) {
        const uint32_t before = doc;
        Segment::DecodePosting(p, doc, freq);
        // Offsets are taken from a base for each group: the first document itself in the first
        // group, later the last document of the group before, which is the one endGroup puts in
        // the skip entry.
        if (i == 0)
          base = first = doc;
        else if (i % Segment::kPostingGroup == 0)
          base = before;
        // Offsets have 16 bits and frequencies 8. One frequency of 256 or one document 65536 past
        // its base rules out the whole list, and the truncated values pushed below are dropped
        // with it.
        fits = freq < 256 && doc - base < 65536;
        offsets.push_back(static_cast<uint16_t>(doc - base));
        freqs.push_back(static_cast<uint8_t>(freq));
        docs.push_back(doc);
      }
      if (!fits)
        continue;
      // The greatest impact of each word's documents (unbounded in a field without norms).
      const auto maxima = [&](float* out) {
        for (size_t i = 0; i < docs.size(); ++i) {
          float& m = out[docs[i] / 64];
          m = norms == nullptr
                  ? std::numeric_limits<float>::infinity()
                  : std::max(m, Segment::FloatAtLeast(Segment::Impact(freqs[i], norms[docs[i]])));
        }
      };
      // The postings are the same but the norms are this field's, so only the maxima are raised,
      // in the row already kept.
      if (const auto at = kept.find(info.Postings); at != kept.end()) {
        maxima(s.denseMax_.data() + s.denseAt_[at->second].BitsAt);
        continue;
      }
      kept.emplace(info.Postings, s.denseAt_.size());
      // The present sizes are recorded before anything is appended, as the list's data will begin
      // there. BitsAt serves the bits, ranks and maxima alike, since the three arrays grow by the
      // same number of words.
      s.denseAt_.push_back(
          {info.Postings, s.denseOffsets_.size(), s.denseBits_.size(), first, docs.back()});
      s.denseOffsets_.insert(s.denseOffsets_.end(), offsets.begin(), offsets.end());
      s.denseFreqs_.insert(s.denseFreqs_.end(), freqs.begin(), freqs.end());
      // The same postings as bits, with the postings before each word of them.
      const size_t at = s.denseBits_.size();
      s.denseBits_.resize(at + words, 0);
      s.denseRanks_.resize(at + words, 0);
      s.denseMax_.resize(at + words, 0);
      maxima(s.denseMax_.data() + at);
      uint64_t* const bits = s.denseBits_.data() + at;
      for (const uint32_t d : docs) bits[d / 64] |= uint64_t{1} << (d % 64);
      // Words holding 3, 5 and 2 documents get ranks 0, 3 and 8. A document's index in the list is
      // its word's rank plus the number of bits set below its own.
      uint32_t before = 0;
      for (size_t w = 0; w < words; ++w) {
        s.denseRanks_[at + w] = before;
        before += static_cast<uint32_t>(std::popcount(bits[w]));
      }
    }
  }
  // Dense searches by postings offset. Sorting moves the entries, so it has to wait until the
  // indexes in `kept` are no longer used.
  std::sort(
      s.denseAt_.begin(), s.denseAt_.end(),
      [](const Segment::DenseAt& a, const Segment::DenseAt& b) { return a.Postings < b.Postings; });
  s.denseAt_.shrink_to_fit();
}

// Fills one spelling table for each field, adding the terms in dictionary order. Each goes in with
// the cursor's InfoOffset cut to 32 bits.
void SegmentBuilder::keepSpellings() {
  Segment& s = *seg_;
  s.spellings_.resize(s.fields_.size());
  for (size_t f = 0; f < s.fields_.size(); ++f) {
    SpellingTable& t = s.spellings_[f];
    Segment::TermCursor c(s, static_cast<uint16_t>(f));
    for (c.Seek(""); c.Valid(); c.Next()) t.Add(c.Term(), static_cast<uint32_t>(c.InfoOffset()));
    t.Finish();
  }
}

// Gives the decoded form of a term's postings, or an empty value when there is none. The postings
// offset identifies the list, so terms that share one find the same arrays. The pointers lead into
// this segment's own storage.
Segment::DenseList Segment::Dense(const TermInfo& info) const {
  // keepDense takes no list shorter than this, so most terms need no search.
  if (info.NumPostings < kDenseAtLeast || denseAt_.empty())
    return {};
  const auto at = std::partition_point(denseAt_.begin(), denseAt_.end(), [&](const DenseAt& d) {
    return d.Postings < info.Postings;
  });
  if (at == denseAt_.end() || at->Postings != info.Postings)
    return {};
  return {denseOffsets_.data() + at->At,
          denseFreqs_.data() + at->At,
          at->First,
          denseBits_.data() + at->BitsAt,
          denseRanks_.data() + at->BitsAt,
          denseMax_.data() + at->BitsAt,
          at->Last};
}

// Reads the store in three passes, each relying on the one before: documents to number, terms to
// attach postings to, then the postings. A malformed key or value ends the build with an error.
Result<std::shared_ptr<const Segment>> Segment::Build(const store::KVReader& kv, bool groupMaxima) {
  SegmentBuilder b(groupMaxima);
  // The back index rows, in key order, are the documents in ID order.
  {
    const char prefix = kBackIndexPrefix;
    std::unique_ptr<store::KVIterator> it = kv.PrefixIterator(std::string_view(&prefix, 1));
    for (; it->Valid(); it->Next()) TROVEL_RETURN_IF_ERROR(b.AddDocument(it->Key().substr(1)));
    TROVEL_RETURN_IF_ERROR(it->Close().status());
  }
  {
    const char prefix = kDictionaryPrefix;
    std::unique_ptr<store::KVIterator> it = kv.PrefixIterator(std::string_view(&prefix, 1));
    for (; it->Valid(); it->Next()) {
      const std::string_view key = it->Key();
      // One byte of prefix and two of field number come before the term; a key of exactly 3 bytes
      // holds an empty term.
      if (key.size() < 3)
        return Status::Error("segment: short dictionary key");
      TROVEL_ASSIGN_OR_RETURN(uint64_t count, dictionaryRowParseV(it->Value()));
      b.AddTerm(DecodeFixed16(key.data() + 1), std::string(key.substr(3)), count);
    }
    TROVEL_RETURN_IF_ERROR(it->Close().status());
  }
  // Field indexes are little-endian in keys: order the fields by number for TermIndex.
  std::stable_sort(b.terms_.begin(), b.terms_.end(),
                   [](const SegmentBuilder::Term& x, const SegmentBuilder::Term& y) {
                     // Only the fields are compared, as the stable sort leaves each field's terms
                     // in key order. Field 256 has the key bytes 00 01 and so was read before
                     // field 1, with 01 00.
                     return x.field < y.field;
                   });
  // The term frequency rows come by field, then term (a term that begins another comes after
  // it: the separator is 0xff), then document ID, so each term's postings arrive whole and in
  // document order. A term without a dictionary row has no postings for the row reader either.
  std::unordered_map<std::string_view, uint32_t> numberOf;
  // The map is keyed by views of the IDs, so no document may be added while it is in use.
  numberOf.reserve(b.seg_->DocCount());
  for (uint32_t n = 0; n < b.seg_->DocCount(); ++n) numberOf.emplace(b.seg_->DocID(n), n);
  const char prefix = kTermFrequencyPrefix;
  std::unique_ptr<store::KVIterator> it = kv.PrefixIterator(std::string_view(&prefix, 1));
  std::string currentKey;  // 't' field term 0xff of the term being read
  std::string packed;
  bool skipping = false;
  for (; it->Valid(); it->Next()) {
    const std::string_view key = it->Key();
    if (currentKey.empty() || !key.starts_with(currentKey)) {
      // The search starts after the prefix and the two field bytes, because a field number may
      // itself hold a 0xff byte.
      const size_t sep = key.size() < 4 ? std::string_view::npos : key.find(kByteSeparator, 3);
      if (sep == std::string_view::npos)
        return Status::Error("segment: bad term frequency key");
      // The separator is kept in the key, so the prefix test does not take the rows of "cats" for
      // more rows of "cat".
      currentKey.assign(key.substr(0, sep + 1));
      std::optional<size_t> t = b.TermIndex(DecodeFixed16(key.data() + 1), key.substr(3, sep - 3));
      skipping = !t;
      if (t)
        b.BeginTerm(*t);
    }
    if (skipping)
      continue;
    // What follows the separator is the document's ID.
    auto n = numberOf.find(key.substr(currentKey.size()));
    if (n == numberOf.end())
      return Status::Error("segment: a posting of a document without a back index row");
    const std::string_view value = it->Value();
    const char* p = value.data();
    const char* end = p + value.size();
    uint64_t freq = 0;
    uint64_t bits = 0;
    // The value is the frequency, the norm's 32 bits and then the occurrences, which go to Pack as
    // they stand.
    if (!ReadUvarint(p, end, freq) || !ReadUvarint(p, end, bits) || bits > UINT32_MAX)
      return Status::Error("segment: bad term frequency value");
    packed.clear();
    // The term's size is the key's less the prefix, two field bytes and separator: 7 bytes for
    // "cat" give 3.
    compact_vectors::Pack(std::string_view(p, static_cast<size_t>(end - p)),
                          DecodeFixed16(key.data() + 1), currentKey.size() - 4, packed);
    TROVEL_RETURN_IF_ERROR(b.AddPosting(n->second, freq, static_cast<uint32_t>(bits), packed));
  }
  TROVEL_RETURN_IF_ERROR(it->Close().status());
  return b.Finish();
}

std::optional<uint32_t> Segment::DocNumber(std::string_view id) const {
  const uint32_t n = LowerBound(id);
  if (n < DocCount() && DocID(n) == id)
    return n;
  return std::nullopt;
}

// IDs before lo are less than id and those from hi on are not, so the loop ends on the first that
// is not less, or on DocCount() when there is none.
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

// An internal ID is the document number with its highest byte first, so IDs sort as their numbers
// do: 00 00 01 02 is 258. The cast through uint8_t keeps bytes from 0x80 up from being
// sign-extended.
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
  // The bytes 00 00 01 give 256, and 00 00 01 00 05 gives 256 and then 257. The sum is kept in 64
  // bits because ff ff ff ff with more bytes after it comes to 2^32, before it is capped at the
  // document count.
  for (size_t i = 0; i < kInternalIDBytes; ++i)
    n = n << 8 | (i < id.size() ? static_cast<uint8_t>(id[i]) : 0);
  if (id.size() > kInternalIDBytes)
    ++n;
  return static_cast<uint32_t>(std::min<uint64_t>(n, DocCount()));
}

namespace {

// A slot holds a term's ordinal plus one in its low 24 bits and a hash tag above them, so 0 can
// stand for an empty slot.
constexpr uint32_t kSlotOrdBits = 24;
constexpr uint32_t kSlotOrdMask = (uint32_t{1} << kSlotOrdBits) - 1;

// A dictionary entry's figures after its term bytes: count, postings and vectors offsets, number
// of postings, and the first skip entry for a term of more than one group.
Segment::TermInfo readTermInfo(const unsigned char*& p) {
  // The order is the one AddEntry writes.
  Segment::TermInfo info;
  info.Count = ReadUvarint64Unchecked(p);
  info.Postings = ReadUvarint64Unchecked(p);
  info.Vectors = ReadUvarint64Unchecked(p);
  info.NumPostings = static_cast<uint32_t>(ReadUvarint64Unchecked(p));
  info.Skips = info.NumPostings > Segment::kPostingGroup
                   ? static_cast<uint32_t>(ReadUvarint64Unchecked(p))
                   : 0;
  return info;
}

// Has to pass exactly what readTermInfo reads: the fourth varint, the number of postings, decides
// whether a fifth follows.
void skipTermInfo(const unsigned char*& p) {
  for (int k = 0; k < 3; ++k) (void)ReadUvarint64Unchecked(p);
  if (ReadUvarint64Unchecked(p) > Segment::kPostingGroup)
    (void)ReadUvarint64Unchecked(p);
}

// The slots hold only for the library's hash in the running process, so they are built in memory
// from the dictionary, and buildSlots and Find must share this function.
uint64_t termHash(std::string_view term) { return std::hash<std::string_view>{}(term); }
// The hash's home slot among n (its low 32 bits scaled to n) and its tag (its top 8 bits, in
// the slot's top 8).
size_t homeSlot(uint64_t h, size_t n) { return static_cast<size_t>(((h & 0xffffffff) * n) >> 32); }
// The tag comes from bits that homeSlot does not use, so it still tells apart terms whose home
// slots are the same.
uint32_t slotTag(uint64_t h) { return static_cast<uint32_t>(h >> 56) << kSlotOrdBits; }

}  // namespace

// Fills an open-addressed table from hash to ordinal for Find. With no terms, or too many for an
// ordinal plus one to fit in 24 bits, the table stays empty and Find uses a cursor.
void Segment::buildSlots(FieldPart& f, size_t terms) {
  f.slots.clear();
  if (terms == 0 || terms >= kSlotOrdMask)
    return;
  // There are always more slots than terms, 7 for 4, so some stay empty. The probing here and in
  // Find ends only because of that.
  f.slots.assign(terms + terms / 2 + 1, 0);
  const size_t n = f.slots.size();
  // Walks the front-coded entries in order, as TermAt does, rebuilding each term once.
  std::string term;
  const auto* p = reinterpret_cast<const unsigned char*>(f.dict.data());
  for (uint32_t ord = 0; ord < terms; ++ord) {
    const size_t shared = ReadUvarint64Unchecked(p);
    const size_t suffix = ReadUvarint64Unchecked(p);
    term.resize(shared);
    term.append(reinterpret_cast<const char*>(p), suffix);
    p += suffix;
    skipTermInfo(p);
    const uint64_t h = termHash(term);
    size_t i = homeSlot(h, n);
    while (f.slots[i] != 0) i = i + 1 == n ? 0 : i + 1;
    f.slots[i] = slotTag(h) | (ord + 1);
  }
}

std::optional<Segment::TermInfo> Segment::matchAt(const FieldPart& f, uint32_t ord,
                                                  std::string_view term) {
  const auto* p =
      reinterpret_cast<const unsigned char*>(f.dict.data()) + f.blocks[ord / kTermBlock];
  // How many leading bytes the entry just read shares with `term`: an entry sharing more of
  // its predecessor than that differs from `term` where its predecessor does.
  size_t matched = 0;
  for (uint32_t i = 0;; ++i) {
    const size_t shared = ReadUvarint64Unchecked(p);
    const size_t suffix = ReadUvarint64Unchecked(p);
    // Seeking "cat" among "car", "care", "cat": "car" matches 2 bytes; "care" shares 3 with "car"
    // and is passed without a comparison; "cat" shares 2, and comparing its "t" brings the match
    // to 3.
    if (shared <= matched) {
      matched = shared;
      // The subtraction cannot wrap, as shared is at most matched here and matched never exceeds
      // the term's size.
      const size_t most = std::min(suffix, term.size() - shared);
      while (matched - shared < most && p[matched - shared] == static_cast<uint8_t>(term[matched]))
        ++matched;
    }
    p += suffix;
    if (i == ord % kTermBlock) {
      // Both lengths are needed: the first test finds that the entry begins with the whole term,
      // the second that it does not go on past it.
      if (matched != term.size() || shared + suffix != term.size())
        return std::nullopt;
      return readTermInfo(p);
    }
    skipTermInfo(p);
  }
}

std::optional<Segment::TermInfo> Segment::Find(uint16_t field, std::string_view term) const {
  if (field >= fields_.size())
    return std::nullopt;
  const FieldPart& f = fields_[field];
  if (!f.slots.empty()) {
    const uint64_t h = termHash(term);
    const uint32_t tag = slotTag(h);
    const size_t n = f.slots.size();
    for (size_t i = homeSlot(h, n);; i = i + 1 == n ? 0 : i + 1) {
      const uint32_t v = f.slots[i];
      // buildSlots would have put the term in this slot had it come this far, so it is not in the
      // field.
      if (v == 0)
        return std::nullopt;
      // An 8-bit tag can be equal for different terms, so matchAt compares the bytes, and the
      // probing goes on when they differ.
      if ((v & ~kSlotOrdMask) == tag) {
        if (std::optional<TermInfo> info = matchAt(f, (v & kSlotOrdMask) - 1, term))
          return info;
      }
    }
  }
  TermCursor c(*this, field);
  c.Seek(term);
  if (c.Valid() && c.Term() == term)
    return c.Info();
  return std::nullopt;
}

// Here offset is the place of an entry's figures, just after its term bytes, and not that of the
// entry itself. Only the dictionary's end is checked.
std::optional<Segment::TermInfo> Segment::InfoAt(uint16_t field, size_t offset) const {
  if (field >= fields_.size() || offset >= fields_[field].dict.size())
    return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(fields_[field].dict.data()) + offset;
  return readTermInfo(p);
}

// Moves to the first term not less than `term`, or becomes invalid when the field has none.
void Segment::TermCursor::Seek(std::string_view term) {
  if (field_ >= s_.fields_.size() || s_.fields_[field_].blocks.empty()) {
    valid_ = false;
    return;
  }
  const FieldPart& f = s_.fields_[field_];
  // A walk seeks mostly a little way ahead: when no block begins between the term the cursor
  // stands on and `term`, it steps on from there rather than from the start of a block.
  if (valid_ && std::string_view(*term_) < term) {
    // Finds the first block beginning after the current entry. If there is none, or its first term
    // is greater than `term`, then the walk ahead need not go beyond that block's first entry.
    const auto next = std::upper_bound(f.blocks.begin(), f.blocks.end(), at_);
    const auto b = static_cast<size_t>(next - f.blocks.begin());
    if (b == f.blocks.size() ||
        std::string_view(f.dict.data() + f.blockTerm[b], f.blockTermLen[b]) > term) {
      while (valid_ && std::string_view(*term_) < term) decode();
      return;
    }
  }
  valid_ = false;
  // The last block whose first term is not greater than `term` (or the first block).
  size_t lo = 0;
  size_t hi = f.blocks.size();
  // Block hi, where there is one, begins with a greater term, and lo with one not greater unless
  // lo is still 0.
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    const std::string_view first(f.dict.data() + f.blockTerm[mid], f.blockTermLen[mid]);
    if (first <= term)
      lo = mid;
    else
      hi = mid;
  }
  pos_ = f.blocks[lo];
  // The first entry of a block shares nothing, so no earlier term is needed.
  term_->clear();
  decode();
  while (valid_ && std::string_view(*term_) < term) decode();
}

namespace {

void skipUvarint(const unsigned char*& p) {
  while (*p++ >= 0x80) {
  }
}

// Past two varints before `end`. The lengths of offsets vary from term to term, so a loop per
// byte mispredicts: where eight bytes can be read, the second byte without the continuation
// bit among them ends the pair.
void skipTwoUvarints(const unsigned char*& p, const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    if (end - p >= 8) {
      uint64_t x = 0;
      // Copied rather than read through a cast pointer, as p may have any alignment.
      std::memcpy(&x, p, 8);
      // Sets the top bit of each byte that ends a varint, then clears the lowest of them. For the
      // bytes 85 01 07 the ends are bytes 1 and 2; bit 23 is left, and 23 / 8 + 1 = 3 bytes are
      // passed.
      uint64_t last = ~x & 0x8080808080808080ULL;
      last &= last - 1;
      if (last != 0) {
        p += static_cast<size_t>(std::countr_zero(last)) / 8 + 1;
        return;
      }
    }
  }
  skipUvarint(p);
  skipUvarint(p);
}

}  // namespace

// Reads the entry at pos_ and moves pos_ to the next. The term is rebuilt in place, so *term_ must
// still hold the entry before unless pos_ is the start of a block.
void Segment::TermCursor::decode() {
  if (pos_ >= dictSize_) {
    valid_ = false;
    return;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(dict_);
  at_ = pos_;
  const unsigned char* p = base + pos_;
  shared_ = ReadUvarint64Unchecked(p);
  const size_t suffix = ReadUvarint64Unchecked(p);
  term_->resize(shared_);
  term_->append(reinterpret_cast<const char*>(p), suffix);
  p += suffix;
  // The count alone now (a dictionary walk wants nothing else); past the rest, as readTermInfo
  // would read it.
  infoAt_ = static_cast<size_t>(p - base);
  info_.Count = ReadUvarint64Unchecked(p);
  infoRead_ = false;
  skipTwoUvarints(p, base + dictSize_);
  // This is the number of postings, which tells whether a skip index follows.
  if (ReadUvarint64Unchecked(p) > kPostingGroup)
    skipUvarint(p);
  pos_ = static_cast<size_t>(p - base);
  valid_ = true;
}

// Reads the figures that decode passed over, starting again from the count.
void Segment::TermCursor::readInfo() {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(dict_) + infoAt_;
  info_ = readTermInfo(p);
  infoRead_ = true;
}

// Rebuilds the term from the start of its block, as each entry needs the one before. The view
// returned points into buf and lasts until buf is changed. Both field and ord must exist, as
// neither is checked.
std::string_view Segment::TermAt(uint16_t field, uint32_t ord, std::string& buf) const {
  const FieldPart& f = fields_[field];
  const auto* p =
      reinterpret_cast<const unsigned char*>(f.dict.data()) + f.blocks[ord / kTermBlock];
  for (uint32_t i = 0;; ++i) {
    const size_t shared = ReadUvarint64Unchecked(p);
    const size_t suffix = ReadUvarint64Unchecked(p);
    buf.resize(shared);
    buf.append(reinterpret_cast<const char*>(p), suffix);
    p += suffix;
    if (i == ord % kTermBlock)
      return buf;
    // Count, postings offset, vectors offset, number of postings, then skips for a long list.
    skipTermInfo(p);
  }
}

// Rebuilds a document's back index row value from its compact entry. The entry names a term by t,
// an index into backTermOrd_, which in turn gives the term's ordinal in its field's dictionary.
Result<std::string> Segment::BackIndexValue(uint32_t n) const {
  std::vector<BackIndexTermsEntry> termsEntries;
  std::vector<BackIndexStoreEntry> storedEntries;
  std::string buf;
  const unsigned char* p = backIndex_.At(backAt_[n]);
  compact_back_index::Decode(p, termsEntries, storedEntries, [&](uint16_t field, uint32_t t) {
    // One buffer serves all terms, so each view returned is overwritten by the next call.
    return TermAt(field, backTermOrd_[t], buf);
  });
  std::string value(EncodedSize(termsEntries, storedEntries), '\0');
  TROVEL_ASSIGN_OR_RETURN(size_t len,
                          EncodeBackIndexRowValue(termsEntries, storedEntries, {}, value));
  // Cuts off whatever part of the room was not written.
  value.resize(len);
  return value;
}

// Resolves the terms as BackIndexValue does, but passes them on one at a time. The visitor must
// copy a term it wants to keep, since the next one reuses the buffer.
void Segment::VisitBackIndexTerms(
    uint32_t n, const std::function<void(uint16_t field, std::string_view term)>& visitor) const {
  std::string buf;
  compact_back_index::VisitTerms(backIndex_.At(backAt_[n]), [&](uint16_t field, uint32_t t) {
    visitor(field, TermAt(field, backTermOrd_[t], buf));
  });
}

Segment::FieldNorms Segment::FieldNorms::Of(const std::vector<uint32_t>& bits) {
  FieldNorms n;
  if (bits.empty())
    return n;
  // The distinct norms in the order met, found by their bits in an open-addressed table of
  // code + 1 (0 for an empty slot), at most half full.
  constexpr size_t kMostCodes = size_t{UINT16_MAX} + 1;
  // The size must stay a power of two, because probing wraps with a mask.
  std::vector<uint32_t> slots(1024);
  const auto home = [](uint32_t b, size_t mask) {
    // The product's bits from the 40th up are used, as they depend on more of the norm's bits than
    // the lowest do.
    return static_cast<size_t>((uint64_t{b} * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  };
  // Puts a known code into the table again. The codes' norms are distinct, so it looks only for an
  // empty slot.
  const auto place = [&](uint32_t code) {
    const size_t mask = slots.size() - 1;
    size_t i = home(std::bit_cast<uint32_t>(n.table[code]), mask);
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = code + 1;
  };
  n.codes.resize(bits.size());
  for (size_t d = 0; d < bits.size(); ++d) {
    const size_t mask = slots.size() - 1;
    size_t i = home(bits[d], mask);
    // The bits are compared, not the floats, so 0 and -0 keep separate codes and a NaN finds its
    // own.
    while (slots[i] != 0 && std::bit_cast<uint32_t>(n.table[slots[i] - 1]) != bits[d])
      i = (i + 1) & mask;
    // For an empty slot this wraps round, and the branch below sets the real code.
    uint32_t code = slots[i] - 1;
    if (slots[i] == 0) {
      if (n.table.size() == kMostCodes) {
        // More norms than 16-bit codes tell apart: the norms themselves.
        FieldNorms direct;
        direct.direct.resize(bits.size());
        for (size_t e = 0; e < bits.size(); ++e) direct.direct[e] = std::bit_cast<float>(bits[e]);
        return direct;
      }
      code = static_cast<uint32_t>(n.table.size());
      n.table.push_back(std::bit_cast<float>(bits[d]));
      slots[i] = code + 1;
      // The 513th distinct norm makes 1026 > 1024, so the table doubles to 2048 slots. All codes
      // are placed anew, as the home slot depends on the mask.
      if (2 * n.table.size() > slots.size()) {
        slots.assign(2 * slots.size(), 0);
        for (uint32_t c = 0; c < n.table.size(); ++c) place(c);
      }
    }
    n.codes[d] = static_cast<uint16_t>(code);
  }
  n.table.shrink_to_fit();
  return n;
}

// Mostly counts capacity, since unused room is held as well.
size_t Segment::Size() const {
  size_t n = sizeof(*this) + ids_.capacity() + idEnd_.capacity() * sizeof(uint32_t) +
             postings_.capacity() + skips_.capacity() * sizeof(Skip) +
             groupMax_.capacity() * sizeof(float) + denseAt_.capacity() * sizeof(DenseAt) +
             // The decoded lists' room past their size is never touched (keepDense).
             denseOffsets_.size() * 2 + denseFreqs_.size() + denseBits_.size() * sizeof(uint64_t) +
             denseRanks_.size() * sizeof(uint32_t) + denseMax_.size() * sizeof(float) +
             spellings_.capacity() * sizeof(SpellingTable) + vectors_.capacity() +
             backIndex_.Size() + (backAt_.capacity() + backTermOrd_.capacity()) * sizeof(uint32_t) +
             stored_.Size() + storedAt_.capacity() * sizeof(uint32_t);
  // The table objects themselves are already in the capacity of spellings_, so their size is taken
  // off here.
  for (const SpellingTable& t : spellings_) n += t.Size() - sizeof(SpellingTable);
  for (const FieldPart& f : fields_)
    n += sizeof(FieldPart) + f.dict.capacity() + f.blocks.capacity() * 4 +
         f.blockTerm.capacity() * 4 + f.blockTermLen.capacity() * 2 + f.slots.capacity() * 4 +
         f.norms.capacity() * 4;
  return n;
}

}  // namespace trovel::index::upsidedown
