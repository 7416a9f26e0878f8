// SpellingTable: the terms of one dictionary grouped by first code point and by length in code
// points, each with a signature of the characters it holds, so that the terms a few edits from a
// word are found among a few buckets instead of by walking the dictionary.
//
// One edit (an insertion, a deletion, a substitution or a transposition of neighbours) removes
// at most one character from a term and adds at most one, so it clears at most one bit of the
// signature and sets at most one: a term within k edits of a word is in a bucket of the word's
// first code point and of a length within k of the word's, and its signature lacks at most k of
// the word's bits and has at most k the word's lacks. Visit hands over the terms that pass; the
// caller measures their distances. Read-only once built, so any thread may visit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trovel::index {

class SpellingTable {
 public:
  // A bit per character: the letters and digits of ASCII their own, any other character one of
  // 28 more by its code point.
  static uint64_t Bit(char32_t c) {
    if (c >= 'a' && c <= 'z')
      return uint64_t{1} << (c - 'a');
    if (c >= '0' && c <= '9')
      return uint64_t{1} << (26 + (c - '0'));
    return uint64_t{1} << (36 + c % 28);
  }

  // Adds a term, in any order; `ref` is handed back with it by Visit (what the owner finds the
  // term's entry by).
  void Add(std::string_view term, uint32_t ref);
  // Sorts the terms into their buckets. REQUIRES: before the first Visit
  void Finish();

  // visit(term, ref) for the terms whose first code point is word's, of lengths from
  // max(minLetters, |word| - maxEdits) to |word| + maxEdits, whose signatures pass the test
  // above for maxEdits (0 to 2; more passes every term of those buckets).
  template <class Visitor>
  void Visit(std::u32string_view word, int maxEdits, size_t minLetters,
             const Visitor& visit) const {
    if (word.empty() || maxEdits < 0)
      return;
    const auto k = static_cast<size_t>(maxEdits);
    uint64_t sig = 0;
    for (char32_t c : word) sig |= Bit(c);
    const size_t from = std::max(minLetters, word.size() > k ? word.size() - k : 1);
    const size_t to = word.size() + k;
    auto b = std::lower_bound(buckets_.begin(), buckets_.end(), Bucket{word[0], from, 0, 0});
    for (; b != buckets_.end() && b->first == word[0] && b->length <= to; ++b) {
      for (uint32_t i = b->begin; i < b->end; ++i) {
        const Entry& e = entries_[i];
        if (!within(sig & ~e.sig, k) || !within(e.sig & ~sig, k))
          continue;
        visit(std::string_view(bytes_).substr(e.at, entries_[i + 1].at - e.at), e.ref);
      }
    }
  }

  size_t Terms() const { return entries_.empty() ? 0 : entries_.size() - 1; }
  // Estimate in bytes of the memory held.
  size_t Size() const {
    return sizeof(*this) + entries_.capacity() * sizeof(Entry) +
           buckets_.capacity() * sizeof(Bucket) + bytes_.capacity();
  }

 private:
  struct Entry {
    uint64_t sig;
    uint32_t at;  // the term's bytes in bytes_, up to the next entry's
    uint32_t ref;
  };
  struct Bucket {
    char32_t first;
    size_t length;
    uint32_t begin, end;  // in entries_
    bool operator<(const Bucket& o) const {
      return first != o.first ? first < o.first : length < o.length;
    }
  };
  // Whether `bits` has at most k bits set, for k up to 2 without counting them.
  static bool within(uint64_t bits, size_t k) {
    if (k >= 2) {
      bits &= bits - 1;
      return (bits & (bits - 1)) == 0 || k > 2;
    }
    return k == 1 ? (bits & (bits - 1)) == 0 : bits == 0;
  }

  // Until Finish, the terms as added: their first code points and lengths in `pending_`.
  struct Pending {
    char32_t first;
    uint32_t length;
    uint64_t sig;
    uint32_t at, size, ref;
  };
  std::vector<Pending> pending_;
  std::vector<Entry> entries_;  // by bucket, then as added; one more, whose `at` ends the last
  std::vector<Bucket> buckets_;
  std::string bytes_;
};

}  // namespace trovel::index
