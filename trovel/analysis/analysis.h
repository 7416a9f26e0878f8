// The token model of text analysis: tokens, token streams, the per-field term-frequency table,
// the component interfaces (char filter, tokenizer, token filter, date-time parser), the analyzer
// pipeline and the token map used for stop words.
//
// Components are built once per index mapping and shared by every thread that analyses a
// document or a query, so every component is const after construction and keeps no per-call state.
// A TokenStream, in contrast, belongs to the one analysis that made it and is used by one thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "trovel/base/status.h"

namespace trovel::analysis {

// Kind of a token. The values are part of the index format (they are not stored today, but the
// date-time and boolean fields rely on them), so they never change.
enum class TokenType : int {
  kAlphaNumeric = 0,  // letters; also the default
  kIdeographic = 1,   // ideographic and kana segments
  kNumeric = 2,
  kDateTime = 3,
  kBoolean = 7,
};

// One token of a stream. A plain record: tokenizers fill it, filters rewrite it.
struct Token {
  // Byte offset of the first byte in the analysed input, and just past the last byte.
  int64_t Start = 0;
  int64_t End = 0;
  // The token's bytes. Usually aliases the analysed input (the input must outlive the stream) and
  // may be rewritten in place by filters; a filter that needs more room points it at a buffer
  // owned by the stream (TokenStream::AllocateTerm).
  std::span<char> Term;
  // 1-based ordinal among the kept tokens of the field.
  int64_t Position = 0;
  TokenType Type = TokenType::kAlphaNumeric;
  // Marks a token stemming filters must leave alone.
  bool KeyWord = false;

  std::string_view TermView() const { return std::string_view(Term.data(), Term.size()); }

  // "Start: %d  End: %d  Position: %d  Token: %s  Type: %d", for diagnostics.
  std::string String() const;
};

// An ordered list of references to tokens, with the storage those tokens and any fresh term
// buffers live in. Move-only; moving keeps every Token address and every owned buffer in place,
// so references taken before a move stay valid. Used by one thread at a time.
class TokenStream {
 public:
  TokenStream() = default;
  TokenStream(TokenStream&& other) noexcept;
  TokenStream& operator=(TokenStream&& other) noexcept;
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;
  ~TokenStream();

  size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  Token& operator[](size_t i) const { return *refs_[i]; }
  // Range over Token* in stream order.
  std::vector<Token*>::const_iterator begin() const { return refs_.begin(); }
  std::vector<Token*>::const_iterator end() const { return refs_.end(); }
  // The references, for filters that reorder or compact in place (then Truncate).
  std::span<Token*> Refs() { return refs_; }
  // Keeps the first n references (n <= size()); token storage is kept until the stream dies.
  void Truncate(size_t n) { refs_.resize(n); }

  // Building. Tokens live in blocks: Append copies the token into the current block, opening a
  // block of one token when it is used up, unless the builder opened a bigger one first.
  bool BlockFull() const;
  // Opens a new block with room for n tokens (n >= 1); the rest of the current block is dropped.
  void AddBlock(size_t n);
  // Room in the reference list for n tokens in all.
  void Reserve(size_t n) { refs_.reserve(n); }
  // Copies t into block storage and appends a reference to it. The returned token stays at its
  // address for the life of the stream.
  Token& Append(const Token& t);
  // Appends a reference to a token already held by this stream's storage.
  void AppendRef(Token* t) { refs_.push_back(t); }

  // A fresh buffer of n bytes owned by the stream, for a term that no longer fits its old bytes.
  std::span<char> AllocateTerm(size_t n);
  // Keeps `bytes` alive as long as the stream (a char filter's output that terms alias).
  void AdoptBuffer(std::vector<char> bytes);

 private:
  struct Block;  // header followed by the token slots, one allocation
  void freeBlocks();

  std::vector<Token*> refs_;
  Block* lastBlock_ = nullptr;  // newest block; each links to the previous one
  std::vector<std::unique_ptr<char[]>> termBuffers_;
  std::vector<std::vector<char>> adopted_;
};

// One occurrence of a term, kept only when term vectors are wanted.
struct TokenLocation {
  // Empty for the field itself; the source field's name once merged into a composite field.
  std::string Field;
  // Array indexes of the value inside the document. Shared by every location of one field
  // value: it points into storage of the TokenFrequencies that made the location (kept alive by
  // every map holding references to the location).
  std::span<const uint64_t> ArrayPositions;
  int64_t Start = 0;
  int64_t End = 0;
  int64_t Position = 0;

  size_t Size() const;
};

// The locations of one term, in token order: a pointer per occurrence, the first two kept in
// place (most terms occur once or twice in a field's text), more in an array of their own.
class TokenLocationList {
 public:
  TokenLocationList() = default;
  TokenLocationList(const TokenLocationList& other) { append(other.begin(), other.end()); }
  TokenLocationList& operator=(const TokenLocationList& other);
  TokenLocationList(TokenLocationList&& other) noexcept { *this = std::move(other); }
  TokenLocationList& operator=(TokenLocationList&& other) noexcept;
  ~TokenLocationList() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TokenLocation* operator[](size_t i) const { return data()[i]; }
  TokenLocation* const* begin() const { return data(); }
  TokenLocation* const* end() const { return data() + size_; }
  void push_back(TokenLocation* location) {
    if (size_ == capacity_)
      grow(size_ + 1);
    mutableData()[size_++] = location;
  }
  void append(TokenLocation* const* first, TokenLocation* const* last);

 private:
  static constexpr uint32_t kInPlace = 2;
  TokenLocation* const* data() const { return heap_ ? heap_.get() : inPlace_; }
  TokenLocation** mutableData() { return heap_ ? heap_.get() : inPlace_; }
  // Room for at least `n`.
  void grow(size_t n);

  TokenLocation* inPlace_[kInPlace] = {};
  std::unique_ptr<TokenLocation*[]> heap_;
  uint32_t size_ = 0;
  uint32_t capacity_ = kInPlace;
};

// One distinct term of a field.
struct TokenFreq {
  // The term bytes. Views the key storage of the TokenFrequencies that holds this record, so it
  // is valid as long as that table (keys never move, not even when the table grows or moves).
  std::string_view Term;
  // One per occurrence in token order; empty without term vectors. The records are owned by
  // location blocks that every TokenFrequencies referring to them keeps alive.
  TokenLocationList Locations;
  int64_t frequency = 0;

  int64_t Frequency() const { return frequency; }
  size_t Size() const;
};

namespace detail {
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct StringEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
}  // namespace detail

// Locations made by one TokenFrequency call: one record per token, all sharing one copy of the
// value's array positions.
struct TokenLocationBlock {
  std::vector<uint64_t> arrayPositions;
  std::unique_ptr<TokenLocation[]> locations;
  size_t count = 0;
};

// The per-field table from term to its frequency and locations, its entries in the order their
// terms were first met. Move-only (TokenFreq::Term views the table's own key storage). Used by
// one thread at a time.
//
// A flat table: the entries in one array, an open-addressed index of them, the term bytes in a
// few chunks, so that a document's analysis costs a few allocations per field rather than some
// per distinct term.
class TokenFrequencies {
 public:
  using Entry = std::pair<std::string_view, TokenFreq>;

  TokenFrequencies() = default;
  // The table moved from is left empty.
  TokenFrequencies(TokenFrequencies&& other) noexcept { *this = std::move(other); }
  TokenFrequencies& operator=(TokenFrequencies&& other) noexcept;
  TokenFrequencies(const TokenFrequencies&) = delete;
  TokenFrequencies& operator=(const TokenFrequencies&) = delete;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::iterator begin() { return entries_.begin(); }
  std::vector<Entry>::iterator end() { return entries_.end(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  // Room for `terms` distinct terms of `bytes` bytes in all, without growing.
  void Reserve(size_t terms, size_t bytes);
  // The entry of `term`, or null.
  TokenFreq* Find(std::string_view term);
  const TokenFreq* Find(std::string_view term) const;

  // The entry of `term`, inserted with frequency 0 and no locations when absent; its Term views
  // the table's copy of the bytes.
  TokenFreq& FindOrInsert(std::string_view term);

  // Adds every entry of `other` into this table: frequencies add up and the location references
  // are appended. Sets Field of other's location records to `remoteField` (the records are
  // shared, so other sees the change too) and keeps other's location storage alive for this
  // table.
  void MergeAll(std::string_view remoteField, const TokenFrequencies& other);

  // Keeps the location storage of `other` alive as long as this table, for a caller that copies
  // location references out of `other` itself.
  void ShareLocationStorage(const TokenFrequencies& other);
  // Keeps `block` alive as long as this table.
  void AddLocationBlock(std::shared_ptr<TokenLocationBlock> block);

  // Estimate of the memory held.
  size_t Size() const;

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  // The index of the entry of `term` (whose hash is `hash`), or kNone with `slot` where it
  // would go.
  uint32_t find(std::string_view term, size_t hash, size_t& slot) const;
  // Makes the index again for at least `terms` entries.
  void rehash(size_t terms);
  // A copy of the bytes in the key storage.
  std::string_view keep(std::string_view term);

  std::vector<Entry> entries_;
  std::vector<size_t> hashes_;   // of each entry's term
  std::vector<uint32_t> slots_;  // entry index + 1, 0 when empty; linear probes, at most half full
  std::vector<std::unique_ptr<char[]>> keys_;
  char* keyAt_ = nullptr;  // free room of the last key chunk
  size_t keyRoom_ = 0;
  std::vector<std::shared_ptr<TokenLocationBlock>> blocks_;
};

// The term-frequency table of a stream. With term vectors every token gets a location (all in
// one block sharing one copy of arrayPositions); without, only frequencies are counted. The
// table copies the term bytes, so it does not depend on the stream after return.
TokenFrequencies TokenFrequency(const TokenStream& tokens, std::span<const uint64_t> arrayPositions,
                                bool includeTermVectors);

// Encodes the code points as UTF-8 into buf while they fit and returns the written prefix; once
// one would not fit, continues in a new buffer of 4 bytes per code point owned by `owner`
// (the stream the term belongs to) and returns the written prefix of that.
std::span<char> BuildTermFromRunesOptimistic(std::span<char> buf, std::span<const char32_t> runes,
                                             TokenStream& owner);

// An instant in UTC: seconds since 1970-01-01T00:00:00Z plus nanoseconds in [0, 1e9). The 64-bit
// seconds cover any year a layout can name, including years outside the range of a 64-bit
// nanosecond count (about 1677 to 2262), so a parser can return such a value and the date-time
// field rejects it later.
struct Instant {
  int64_t Seconds = 0;
  int32_t Nanos = 0;

  // The instant as nanoseconds since 1970, or none when it does not fit a signed 64-bit count.
  std::optional<int64_t> UnixNano() const;
  static Instant FromUnixNano(int64_t nanos);

  auto operator<=>(const Instant&) const = default;
};

// The sentinel "unable to parse datetime with any of the layouts"; compare with Status::Is.
const Status& ErrInvalidDateTime();

// Bytes in, bytes out; runs before the tokenizer. Shared by many threads.
class CharFilter {
 public:
  virtual ~CharFilter() = default;
  virtual std::vector<char> Filter(std::span<const char> input) const = 0;
};

// Splits bytes into tokens. The tokens alias `input`, which must outlive the stream and may be
// rewritten by later filters. Shared by many threads; never fails.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual TokenStream Tokenize(std::span<char> input) const = 0;
};

// Rewrites, drops or adds tokens; may return the same stream shortened. Shared by many threads.
class TokenFilter {
 public:
  virtual ~TokenFilter() = default;
  virtual TokenStream Filter(TokenStream input) const = 0;
};

// Reads an instant from text; ErrInvalidDateTime (or an error wrapping it) when no layout fits.
// Shared by many threads.
class DateTimeParser {
 public:
  virtual ~DateTimeParser() = default;
  virtual Result<Instant> ParseDateTime(std::string_view input) const = 0;
};

// A tokenizer with optional char filters before it and token filters after it, applied in list
// order. Immutable once built; shared by many threads.
class Analyzer {
 public:
  Analyzer() = default;
  Analyzer(std::vector<std::shared_ptr<const CharFilter>> charFilters,
           std::shared_ptr<const analysis::Tokenizer> tokenizer,
           std::vector<std::shared_ptr<const TokenFilter>> tokenFilters)
      : CharFilters(std::move(charFilters)),
        Tokenizer(std::move(tokenizer)),
        TokenFilters(std::move(tokenFilters)) {}

  // Analyses `input` in place: it is not copied, tokens alias it and filters may rewrite it, so a
  // caller that must keep it intact passes a copy. `input` must outlive the stream.
  // REQUIRES: Tokenizer != nullptr
  TokenStream Analyze(std::span<char> input) const;

  std::vector<std::shared_ptr<const CharFilter>> CharFilters;
  std::shared_ptr<const analysis::Tokenizer> Tokenizer;
  std::vector<std::shared_ptr<const TokenFilter>> TokenFilters;
};

// A set of strings (stop words). Filled at construction, read-only afterwards.
class TokenMap {
 public:
  // Reads `data` line by line (a line ends at a line feed; the last line needs none) and gives
  // each to LoadLine. Never fails on in-memory data; the Status is for readers that can.
  Status LoadBytes(std::string_view data);
  // Cuts the line at the first '#' or '|', splits the rest at runs of white space and adds every
  // word.
  void LoadLine(std::string_view line);
  void AddToken(std::string_view token);

  bool Contains(std::string_view token) const;
  size_t size() const { return set_.size(); }
  const std::unordered_set<std::string, detail::StringHash, detail::StringEq>& Tokens() const {
    return set_;
  }

 private:
  // Every token of every text is looked up, so the words are also in an open-addressed table
  // of their own, found by a cheap hash of their bytes; a token longer than every word is
  // turned away before any hashing.
  static uint64_t slotHash(std::string_view s);
  void place(const std::string& word);

  std::unordered_set<std::string, detail::StringHash, detail::StringEq> set_;
  struct Slot {
    uint64_t hash = 0;
    std::string word;  // empty in a free slot
  };
  std::vector<Slot> slots_;  // a power of two of them
  size_t longest_ = 0;
  bool hasEmpty_ = false;
};

}  // namespace trovel::analysis
