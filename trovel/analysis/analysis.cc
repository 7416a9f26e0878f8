#include "trovel/analysis/analysis.h"

#include <fmt/format.h>

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "trovel/base/utf8.h"

namespace trovel::analysis {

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
  size_t used;

  Token* slots() { return reinterpret_cast<Token*>(reinterpret_cast<char*>(this) + kHeader); }

  static constexpr size_t kHeader =
      (sizeof(Block*) + 2 * sizeof(size_t) + alignof(Token) - 1) / alignof(Token) * alignof(Token);
};

TokenStream::TokenStream(TokenStream&& other) noexcept
    : refs_(std::move(other.refs_)),
      lastBlock_(std::exchange(other.lastBlock_, nullptr)),
      termBuffers_(std::move(other.termBuffers_)),
      adopted_(std::move(other.adopted_)) {}

TokenStream& TokenStream::operator=(TokenStream&& other) noexcept {
  if (this != &other) {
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

bool TokenStream::BlockFull() const {
  return lastBlock_ == nullptr || lastBlock_->used == lastBlock_->cap;
}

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

Token& TokenStream::Append(const Token& t) {
  if (BlockFull())
    AddBlock(1);
  Token* slot = new (lastBlock_->slots() + lastBlock_->used) Token(t);
  ++lastBlock_->used;
  refs_.push_back(slot);
  return *slot;
}

std::span<char> TokenStream::AllocateTerm(size_t n) {
  termBuffers_.push_back(std::make_unique_for_overwrite<char[]>(n == 0 ? 1 : n));
  return std::span<char>(termBuffers_.back().get(), n);
}

void TokenStream::AdoptBuffer(std::vector<char> bytes) { adopted_.push_back(std::move(bytes)); }

size_t TokenLocation::Size() const {
  return sizeof(TokenLocation) + Field.size() + 8 * ArrayPositions.size();
}

size_t TokenFreq::Size() const {
  size_t rv = sizeof(TokenFreq) + Term.size();
  for (const TokenLocation* loc : Locations) rv += loc->Size();
  return rv;
}

TokenFreq* TokenFrequencies::Find(std::string_view term) {
  auto it = map_.find(term);
  return it == map_.end() ? nullptr : &it->second;
}

const TokenFreq* TokenFrequencies::Find(std::string_view term) const {
  auto it = map_.find(term);
  return it == map_.end() ? nullptr : &it->second;
}

TokenFreq& TokenFrequencies::FindOrInsert(std::string_view term) {
  auto it = map_.find(term);
  if (it != map_.end())
    return it->second;
  it = map_.emplace(std::string(term), TokenFreq{}).first;
  it->second.Term = it->first;
  return it->second;
}

void TokenFrequencies::MergeAll(std::string_view remoteField, const TokenFrequencies& other) {
  if (&other == this)
    return;
  ShareLocationStorage(other);
  for (const auto& [term, tf] : other.map_) {
    for (TokenLocation* loc : tf.Locations) loc->Field.assign(remoteField);
    TokenFreq& mine = FindOrInsert(term);
    mine.Locations.insert(mine.Locations.end(), tf.Locations.begin(), tf.Locations.end());
    mine.frequency += tf.frequency;
  }
}

void TokenFrequencies::ShareLocationStorage(const TokenFrequencies& other) {
  if (&other == this)
    return;
  for (const auto& block : other.blocks_) {
    bool present = false;
    for (const auto& mine : blocks_) {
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
  // Map header, then per entry the key bytes, a string header and a reference.
  size_t rv = sizeof(Map);
  rv += map_.size() * (sizeof(std::string) + sizeof(void*));
  for (const auto& [term, tf] : map_) rv += term.size() + tf.Size();
  return rv;
}

TokenFrequencies TokenFrequency(const TokenStream& tokens, std::span<const uint64_t> arrayPositions,
                                bool includeTermVectors) {
  TokenFrequencies rv;
  TokenFrequencies::Map& map = rv.map();
  map.reserve(tokens.size());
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
  rv.AddLocationBlock(std::move(block));
  return rv;
}

namespace {}  // namespace

std::span<char> BuildTermFromRunesOptimistic(std::span<char> buf, std::span<const char32_t> runes,
                                             TokenStream& owner) {
  size_t used = 0;
  char tmp[4];
  for (size_t i = 0; i < runes.size(); ++i) {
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
  if (useFiltered)
    tokens.AdoptBuffer(std::move(filtered));  // a vector's move keeps its bytes in place
  for (const auto& tf : TokenFilters) tokens = tf->Filter(std::move(tokens));
  return tokens;
}

Status TokenMap::LoadBytes(std::string_view data) {
  while (!data.empty()) {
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
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

void TokenMap::LoadLine(std::string_view line) {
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

void TokenMap::AddToken(std::string_view token) { set_.emplace(token); }

}  // namespace trovel::analysis
