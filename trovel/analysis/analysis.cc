/*
 * Runs text through character filters, a tokenizer and token filters, then counts the resulting
 * terms. Analyzer::Analyze returns a TokenStream that owns its tokens in a chain of blocks,
 * together with the buffers their terms may point into. TokenFrequency folds such a stream into a
 * TokenFrequencies: entries in order of insertion, found through an open-addressed table of
 * indexes, with the term bytes copied into chunks of its own. Merged tables share location blocks
 * instead of copying them, so a location lives as long as some table holds its block. TokenMap is
 * a separate word set with a similar table, filled from text lines.
 */
#include "trovel/analysis/analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "trovel/base/utf8.h"

namespace trovel::analysis {

// freeBlocks releases memory without running token destructors, so a member that owned something
// would leak.
static_assert(std::is_trivially_destructible_v<Token>);
static_assert(std::is_trivially_copyable_v<Token>);

std::string Token::String() const {
  return fmt::format("Start: {}  End: {}  Position: {}  Token: {}  Type: {}", Start, End, Position,
                     TermView(), static_cast<int>(Type));
}

// A block is one allocation: this header, then `cap` token slots. Tokens are trivially
// destructible, so freeing a block is freeing its memory.
struct TokenStream::Block {
  Block* prev;
  size_t cap;
  // Slots below `used` hold constructed tokens; the rest is raw memory.
  size_t used;

  Token* slots() { return reinterpret_cast<Token*>(reinterpret_cast<char*>(this) + kHeader); }

  // The size of the three fields rounded up to the alignment of Token, so the first slot is
  // aligned: 24 bytes stay 24 at alignment 8 and become 32 at 16. sizeof(Block) cannot be used
  // here, as the type is still incomplete.
  static constexpr size_t kHeader =
      (sizeof(Block*) + 2 * sizeof(size_t) + alignof(Token) - 1) / alignof(Token) * alignof(Token);
};

// Blocks stay where they are, so the pointers in refs_ remain valid. lastBlock_ is a raw pointer
// and must be nulled in `other`, or both destructors would free the chain.
TokenStream::TokenStream(TokenStream&& other) noexcept
    : refs_(std::move(other.refs_)),
      lastBlock_(std::exchange(other.lastBlock_, nullptr)),
      termBuffers_(std::move(other.termBuffers_)),
      adopted_(std::move(other.adopted_)) {}

TokenStream& TokenStream::operator=(TokenStream&& other) noexcept {
  if (this != &other) {
    // Must come before lastBlock_ is overwritten, which would lose the old chain. The self check
    // above keeps this from freeing the tokens being moved.
    freeBlocks();
    refs_ = std::move(other.refs_);
    lastBlock_ = std::exchange(other.lastBlock_, nullptr);
    termBuffers_ = std::move(other.termBuffers_);
    adopted_ = std::move(other.adopted_);
  }
  return *this;
}

TokenStream::~TokenStream() { freeBlocks(); }

void TokenStream::freeBlocks() {
  while (lastBlock_ != nullptr) {
    Block* prev = lastBlock_->prev;
    ::operator delete(static_cast<void*>(lastBlock_));
    lastBlock_ = prev;
  }
}

// Having no block counts as full, so the first Append allocates one.
bool TokenStream::BlockFull() const {
  return lastBlock_ == nullptr || lastBlock_->used == lastBlock_->cap;
}

// Only the newest block is filled, so slots still free in the one before it stay unused. A count
// of 0 is raised to 1 because Append relies on a free slot afterwards.
void TokenStream::AddBlock(size_t n) {
  if (n == 0)
    n = 1;
  void* mem = ::operator new(Block::kHeader + n * sizeof(Token));
  Block* b = static_cast<Block*>(mem);
  b->prev = lastBlock_;
  b->cap = n;
  b->used = 0;
  lastBlock_ = b;
}

// Without a block added ahead, each token costs an allocation, so a caller that knows the count
// should call AddBlock first. The returned reference stays valid as the stream grows, since blocks
// never move.
Token& TokenStream::Append(const Token& t) {
  if (BlockFull())
    AddBlock(1);
  Token* slot = new (lastBlock_->slots() + lastBlock_->used) Token(t);
  ++lastBlock_->used;
  refs_.push_back(slot);
  return *slot;
}

// The bytes are uninitialised. Growing termBuffers_ moves the owning pointers and not the arrays,
// so spans handed out earlier stay valid.
std::span<char> TokenStream::AllocateTerm(size_t n) {
  termBuffers_.push_back(std::make_unique_for_overwrite<char[]>(n == 0 ? 1 : n));
  return std::span<char>(termBuffers_.back().get(), n);
}

void TokenStream::AdoptBuffer(std::vector<char> bytes) { adopted_.push_back(std::move(bytes)); }

// An estimate: TokenFrequency lets all locations share one array of positions, yet it is counted
// for each of them.
size_t TokenLocation::Size() const {
  return sizeof(TokenLocation) + Field.size() + 8 * ArrayPositions.size();
}

// Copies the pointers, not the locations, and reuses the present capacity. Without the self check
// the list would be emptied before it is read.
TokenLocationList& TokenLocationList::operator=(const TokenLocationList& other) {
  if (&other != this) {
    size_ = 0;
    append(other.begin(), other.end());
  }
  return *this;
}

TokenLocationList& TokenLocationList::operator=(TokenLocationList&& other) noexcept {
  if (&other == this)
    return *this;
  heap_ = std::move(other.heap_);
  // Copied whether or not the elements are in use, which saves a case. `other` is left empty with
  // capacity kInPlace, to match its lost heap array.
  std::copy(std::begin(other.inPlace_), std::end(other.inPlace_), std::begin(inPlace_));
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, kInPlace);
  return *this;
}

void TokenLocationList::grow(size_t n) {
  // Widened before doubling, so the product cannot wrap at 32 bits. From a capacity of 8, a
  // request for 9 gives 16 and one for 40 gives 40.
  const size_t capacity = std::max<size_t>(n, 2 * size_t{capacity_});
  auto heap = std::make_unique_for_overwrite<TokenLocation*[]>(capacity);
  std::copy(begin(), end(), heap.get());
  heap_ = std::move(heap);
  capacity_ = static_cast<uint32_t>(capacity);
}

// The range must not lie in this list's own heap array, which grow frees before the copy.
void TokenLocationList::append(TokenLocation* const* first, TokenLocation* const* last) {
  const auto n = static_cast<size_t>(last - first);
  if (size_ + n > capacity_)
    grow(size_ + n);
  std::copy(first, last, mutableData() + size_);
  size_ += static_cast<uint32_t>(n);
}

size_t TokenFreq::Size() const {
  size_t rv = sizeof(TokenFreq) + Term.size();
  for (const TokenLocation* loc : Locations) rv += loc->Size();
  return rv;
}

// The key views point into heap chunks that change owner without moving. keyAt_ and keyRoom_ are
// reset too, or `other` would go on writing into a chunk it no longer owns.
TokenFrequencies& TokenFrequencies::operator=(TokenFrequencies&& other) noexcept {
  if (&other == this)
    return *this;
  entries_ = std::exchange(other.entries_, {});
  hashes_ = std::exchange(other.hashes_, {});
  slots_ = std::exchange(other.slots_, {});
  keys_ = std::exchange(other.keys_, {});
  keyAt_ = std::exchange(other.keyAt_, nullptr);
  keyRoom_ = std::exchange(other.keyRoom_, 0);
  blocks_ = std::exchange(other.blocks_, {});
  return *this;
}

// `terms` is the total number of entries to hold, while `bytes` is room for keys still to come. A
// new chunk leaves the rest of the current one unused; older chunks stay, as keys point into them.
void TokenFrequencies::Reserve(size_t terms, size_t bytes) {
  if (terms > entries_.capacity()) {
    // Merges reserve again and again: past the first room, the table grows by doubling.
    const size_t room = std::max(terms, 2 * entries_.capacity());
    entries_.reserve(room);
    hashes_.reserve(room);
  }
  if (2 * terms > slots_.size())
    rehash(terms);
  if (bytes > keyRoom_) {
    keys_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    keyAt_ = keys_.back().get();
    keyRoom_ = bytes;
  }
}

// Slots hold the entry index plus one, with 0 for free. On a miss, `slot` is left at the free
// place where the term belongs, which FindOrInsert uses; with no table yet it is not set. The
// probe ends because at least half the slots are free.
uint32_t TokenFrequencies::find(std::string_view term, size_t hash, size_t& slot) const {
  if (slots_.empty())
    return kNone;
  const size_t mask = slots_.size() - 1;
  for (slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t e = slots_[slot];
    if (e == 0)
      return kNone;
    if (hashes_[e - 1] == hash && entries_[e - 1].first == term)
      return e - 1;
  }
}

// The size is a power of two so that a mask can replace the modulo: 20 terms ask for 40 slots and
// get 64. Stored hashes are reused, and entries are distinct, so no text is hashed or compared.
void TokenFrequencies::rehash(size_t terms) {
  slots_.assign(std::bit_ceil(std::max<size_t>(16, 2 * terms)), 0);
  const size_t mask = slots_.size() - 1;
  for (uint32_t e = 0; e < entries_.size(); ++e) {
    size_t slot = hashes_[e] & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = e + 1;
  }
}

std::string_view TokenFrequencies::keep(std::string_view term) {
  // An empty table starts with a chunk of 16 * 16 = 256 bytes; a longer term gets one of its own
  // size. Chunks are never resized, so returned views stay valid.
  if (term.size() > keyRoom_) {
    // Chunks grow with the table, so a long text costs a few of them.
    const size_t room = std::max(term.size(), 16 * (entries_.size() + 16));
    keys_.push_back(std::make_unique_for_overwrite<char[]>(room));
    keyAt_ = keys_.back().get();
    keyRoom_ = room;
  }
  char* at = keyAt_;
  std::memcpy(at, term.data(), term.size());
  keyAt_ += term.size();
  keyRoom_ -= term.size();
  return std::string_view(at, term.size());
}

TokenFreq* TokenFrequencies::Find(std::string_view term) {
  size_t slot = 0;
  const uint32_t e = find(term, detail::StringHash()(term), slot);
  return e == kNone ? nullptr : &entries_[e].second;
}

const TokenFreq* TokenFrequencies::Find(std::string_view term) const {
  size_t slot = 0;
  const uint32_t e = find(term, detail::StringHash()(term), slot);
  return e == kNone ? nullptr : &entries_[e].second;
}

// The returned reference is good until a later insert makes entries_ reallocate.
TokenFreq& TokenFrequencies::FindOrInsert(std::string_view term) {
  const size_t hash = detail::StringHash()(term);
  size_t slot = 0;
  if (const uint32_t e = find(term, hash, slot); e != kNone)
    return entries_[e].second;
  if (2 * (entries_.size() + 1) > slots_.size()) {
    // With 16 slots the ninth term lands here: 18 is passed on and the table becomes 64. The slot
    // found before belongs to the old table, so it has to be looked up again.
    rehash(2 * (entries_.size() + 1));
    (void)find(term, hash, slot);
  }
  const std::string_view key = keep(term);
  slots_[slot] = static_cast<uint32_t>(entries_.size() + 1);
  hashes_.push_back(hash);
  Entry& e = entries_.emplace_back(key, TokenFreq{});
  e.second.Term = key;
  return e.second;
}

void TokenFrequencies::MergeAll(std::string_view remoteField, const TokenFrequencies& other) {
  if (&other == this)
    return;
  // The pointers appended below lead into blocks held by `other`; sharing them keeps the locations
  // alive after `other` is gone.
  ShareLocationStorage(other);
  size_t bytes = 0;
  for (const auto& [term, tf] : other.entries_) bytes += term.size();
  // Both figures are upper bounds, since terms found in both tables need no new entry or key.
  Reserve(size() + other.size(), bytes);
  for (const auto& [term, tf] : other.entries_) {
    // The locations are shared, so the field name written here shows through `other` as well,
    // despite its const.
    for (TokenLocation* loc : tf.Locations) loc->Field.assign(remoteField);
    TokenFreq& mine = FindOrInsert(term);
    mine.Locations.append(tf.Locations.begin(), tf.Locations.end());
    // Added separately because Locations is empty when term vectors were not asked for.
    mine.frequency += tf.frequency;
  }
}

void TokenFrequencies::ShareLocationStorage(const TokenFrequencies& other) {
  if (&other == this)
    return;
  for (const auto& block : other.blocks_) {
    bool present = false;
    for (const auto& mine : blocks_) {
      // Compares identity, not content, so repeated merges do not pile up the same block.
      if (mine == block) {
        present = true;
        break;
      }
    }
    if (!present)
      blocks_.push_back(block);
  }
}

void TokenFrequencies::AddLocationBlock(std::shared_ptr<TokenLocationBlock> block) {
  blocks_.push_back(std::move(block));
}

size_t TokenFrequencies::Size() const {
  size_t rv = sizeof(TokenFrequencies) + entries_.capacity() * sizeof(Entry) +
              hashes_.capacity() * sizeof(size_t) + slots_.capacity() * sizeof(uint32_t);
  // The entry capacity above already covers each TokenFreq itself, so only its term and locations
  // are added.
  for (const auto& [term, tf] : entries_) rv += tf.Size() - sizeof(TokenFreq);
  return rv;
}

TokenFrequencies TokenFrequency(const TokenStream& tokens, std::span<const uint64_t> arrayPositions,
                                bool includeTermVectors) {
  TokenFrequencies rv;
  size_t bytes = 0;
  for (const Token* t : tokens) bytes += t->TermView().size();
  // Repeats are counted as if distinct, so the loops below never grow the table or the key chunk.
  rv.Reserve(tokens.size(), bytes);
  if (!includeTermVectors) {
    for (const Token* t : tokens) {
      TokenFreq& tf = rv.FindOrInsert(t->TermView());
      ++tf.frequency;
    }
    return rv;
  }
  if (tokens.empty())
    return rv;
  auto block = std::make_shared<TokenLocationBlock>();
  block->arrayPositions.assign(arrayPositions.begin(), arrayPositions.end());
  // Allocated once at full size, because the frequencies keep pointers to its elements.
  block->locations = std::make_unique<TokenLocation[]>(tokens.size());
  block->count = tokens.size();
  std::span<const uint64_t> shared(block->arrayPositions);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    TokenLocation& loc = block->locations[i];
    loc.ArrayPositions = shared;
    loc.Start = t.Start;
    loc.End = t.End;
    loc.Position = t.Position;
    TokenFreq& tf = rv.FindOrInsert(t.TermView());
    tf.Locations.push_back(&loc);
    ++tf.frequency;
  }
  // Hands the block to the table; without this the locations would be freed on return.
  rv.AddLocationBlock(std::move(block));
  return rv;
}

namespace {}  // namespace

// The result lies in `buf` if everything fits and otherwise in memory of `owner`, so use the
// returned span. For a 3-byte `buf` and the runes a, é, é, the first two fill it; the third causes
// a 12-byte buffer, of which 5 bytes are returned.
std::span<char> BuildTermFromRunesOptimistic(std::span<char> buf, std::span<const char32_t> runes,
                                             TokenStream& owner) {
  size_t used = 0;
  char tmp[4];
  for (size_t i = 0; i < runes.size(); ++i) {
    // Encoded aside first, as the length must be known before `buf` is touched.
    size_t n = utf8::Encode(runes[i], tmp);
    if (used + n <= buf.size()) {
      std::memcpy(buf.data() + used, tmp, n);
      used += n;
      continue;
    }
    std::span<char> fresh = owner.AllocateTerm(runes.size() * 4);
    std::memcpy(fresh.data(), buf.data(), used);
    for (; i < runes.size(); ++i) used += utf8::Encode(runes[i], fresh.data() + used);
    return fresh.first(used);
  }
  return buf.first(used);
}

// 64 bits of nanoseconds reach about 292 years either side of 1970; an overflow gives no value.
std::optional<int64_t> Instant::UnixNano() const {
  int64_t v = 0;
  if (__builtin_mul_overflow(Seconds, int64_t{1000000000}, &v) ||
      __builtin_add_overflow(v, int64_t{Nanos}, &v))
    return std::nullopt;
  return v;
}

Instant Instant::FromUnixNano(int64_t nanos) {
  int64_t sec = nanos / 1000000000;
  int64_t rem = nanos % 1000000000;
  // Division truncates towards zero, so a negative remainder borrows a second to keep Nanos in [0,
  // 1e9): -1 becomes -1 s and 999999999 ns.
  if (rem < 0) {
    rem += 1000000000;
    --sec;
  }
  return Instant{sec, static_cast<int32_t>(rem)};
}

const Status& ErrInvalidDateTime() {
  static const Status kErr = Status::Error("unable to parse datetime with any of the layouts");
  return kErr;
}

TokenStream Analyzer::Analyze(std::span<char> input) const {
  std::vector<char> filtered;
  bool useFiltered = false;
  for (const auto& cf : CharFilters) {
    std::span<const char> in =
        useFiltered ? std::span<const char>(filtered) : std::span<const char>(input);
    filtered = cf->Filter(in);
    useFiltered = true;
  }
  TokenStream tokens =
      useFiltered ? Tokenizer->Tokenize(std::span<char>(filtered)) : Tokenizer->Tokenize(input);
  // Tokens may point into the filtered bytes, so the stream takes them over. With no character
  // filter they may point into `input`, which then has to outlive the stream.
  if (useFiltered)
    tokens.AdoptBuffer(std::move(filtered));  // a vector's move keeps its bytes in place
  for (const auto& tf : TokenFilters) tokens = tf->Filter(std::move(tokens));
  return tokens;
}

Status TokenMap::LoadBytes(std::string_view data) {
  while (!data.empty()) {
    // A last line without a line feed is loaded too.
    size_t nl = data.find('\n');
    if (nl == std::string_view::npos) {
      LoadLine(data);
      break;
    }
    LoadLine(data.substr(0, nl));
    data.remove_prefix(nl + 1);
  }
  return Status();
}

namespace {
// Taking '\r' as space lets files with CRLF line ends load cleanly. Bytes of multi-byte UTF-8
// characters count as word characters in any locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

void TokenMap::LoadLine(std::string_view line) {
  // Everything from the first # or | is dropped, even inside a word: "the a | articles" adds "the"
  // and "a", and "c#" adds "c".
  size_t cut = line.find_first_of("#|");
  if (cut != std::string_view::npos)
    line = line.substr(0, cut);
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start)
      AddToken(line.substr(start, i - start));
  }
}

void TokenMap::AddToken(std::string_view token) {
  // Kept out of slots_, where an empty word marks a free slot.
  if (token.empty()) {
    hasEmpty_ = true;
    set_.emplace(token);
    return;
  }
  const auto [word, added] = set_.emplace(token);
  if (!added)
    return;
  longest_ = std::max(longest_, token.size());
  // With 16 slots the eighth word still fits; the ninth doubles the table to 32.
  if (set_.size() * 2 <= slots_.size()) {
    place(*word);
    return;
  }
  // At most half full: the table doubles, and every word is placed again.
  slots_.assign(std::max<size_t>(16, slots_.size() * 2), Slot());
  for (const std::string& word : set_) {
    if (!word.empty())
      place(word);
  }
}

uint64_t TokenMap::slotHash(std::string_view s) {
  // Eight bytes at a time, the last few gathered one by one: a memcpy of a varying size would be
  // a call per word.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // Seeding with the length keeps apart words that differ only in trailing zero bytes, which the
  // padded tail would make equal.
  uint64_t h = s.size() * 0x9e3779b97f4a7c15ULL;
  size_t n = s.size();
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    // Reads in the machine's byte order, so hashes are for use in memory and not for storing.
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
  }
  if (n > 0) {
    uint64_t w = 0;
    for (size_t k = 0; k < n; ++k) w |= uint64_t{p[k]} << (8 * k);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
  }
  return h;
}

// Expects a non-empty word not yet placed and a free slot, without which the probe would not end.
void TokenMap::place(const std::string& word) {
  const size_t mask = slots_.size() - 1;
  const uint64_t hash = slotHash(word);
  size_t i = hash & mask;
  while (!slots_[i].word.empty()) i = (i + 1) & mask;
  slots_[i] = {hash, word};
}

bool TokenMap::Contains(std::string_view token) const {
  // Also guards the empty table: longest_ is raised only when a first word is about to be placed,
  // so until then a non-empty token does not reach the mask below.
  if (token.size() > longest_)
    return false;
  if (token.empty())
    return hasEmpty_;
  const uint64_t hash = slotHash(token);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.word.empty())
      return false;
    // Comparing the stored hash first spares most text comparisons.
    if (slot.hash == hash && slot.word == token)
      return true;
  }
}

}  // namespace trovel::analysis
