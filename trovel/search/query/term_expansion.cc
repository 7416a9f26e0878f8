#include "trovel/search/query/term_expansion.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "trovel/base/utf8.h"

namespace trovel::search::query {

namespace {

constexpr size_t kMaxTypoWord = 64;
// Terms looked at one by one past a beginning out of reach before the walk seeks past it.
constexpr size_t kStepsBeforeSeek = 8;

// Best first: nearest, then most frequent, then in byte order.
bool better(const ExpandedTerm& a, const ExpandedTerm& b) {
  if (a.Distance != b.Distance)
    return a.Distance < b.Distance;
  if (a.Count != b.Count)
    return a.Count > b.Count;
  return a.Term < b.Term;
}

void keepBest(std::vector<ExpandedTerm>& found, size_t n) {
  if (found.size() > n) {
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(n), found.end(),
                      better);
    found.resize(n);
  } else {
    std::sort(found.begin(), found.end(), better);
  }
}

// How many leading bytes a and b share.
size_t sharedPrefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      // The first differing byte, the lowest in a little-endian load.
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
      break;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Whether every byte is 0xff: no byte string is above all those beginning so.
bool allHigh(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) == 0xff; });
}

// The smallest byte string above every string that begins with `prefix`, or empty when there is
// none (all 0xff bytes).
std::string successor(std::string_view prefix) {
  std::string s(prefix);
  while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xff) s.pop_back();
  if (!s.empty())
    s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
  return s;
}

// The edit-distance automaton of one word, run over a term one code point at a time. Row j
// holds, for every prefix of the word, its distance to the first j code points of the term,
// capped at maxEdits + 1; rows are kept for every depth of the current term, so the next term
// of the dictionary resumes from the code points it shares with this one. A term deeper than
// the word by maxEdits + 1 is out of reach, so the rows for every depth are allocated once.
class TypoWalk {
 public:
  TypoWalk(std::u32string word, int maxEdits)
      : word_(std::move(word)),
        m_(word_.size() + 1),
        maxEdits_(static_cast<size_t>(maxEdits)),
        cap_(static_cast<uint8_t>(maxEdits + 1)),
        rows_((MaxDepth() + 1) * m_, cap_),
        chars_(MaxDepth()) {
    for (size_t i = 0; i < m_; ++i) rows_[i] = static_cast<uint8_t>(std::min<size_t>(i, cap_));
    // Only cells within maxEdits of the diagonal can be below the cap (a distance is at least
    // the difference of the lengths): Push writes those alone, the others stay the cap.
    for (size_t j = 1; j <= MaxDepth(); ++j)
      rows_[j * m_] = static_cast<uint8_t>(std::min<size_t>(j, cap_));
  }

  // The depth at which Push fails whatever the term: longer than the word by more than
  // maxEdits, a term is out of reach.
  size_t MaxDepth() const { return m_ + maxEdits_; }
  // Depth in code points of the term the rows describe.
  size_t Depth() const { return depth_; }
  void Truncate(size_t depth) { depth_ = depth; }

  // Extends the term by `c`; false when no term beginning this way can end within reach.
  bool Push(char32_t c) {
    const size_t j = depth_ + 1;
    const uint8_t* prev = &rows_[(j - 1) * m_];
    uint8_t* row = &rows_[j * m_];
    const char32_t* w = word_.data();
    const unsigned cap = cap_;
    const size_t from = j > maxEdits_ ? j - maxEdits_ : 1;
    const size_t to = std::min(m_, j + maxEdits_ + 1);
    // The cell to the left and the least so far live in registers: stores through a byte
    // pointer would otherwise make the compiler reload everything.
    unsigned left = row[from - 1];
    unsigned least = row[0];
    // The first code point has no transposition to look back to; the loop is made twice so that
    // the other one carries no test of it per cell.
    const auto cells = [&]<bool kTransposes>() {
      const uint8_t* prev2 = kTransposes ? prev - m_ : nullptr;
      const char32_t before = kTransposes ? chars_[j - 2] : 0;
      for (size_t i = from; i < to; ++i) {
        unsigned v = prev[i - 1] + (w[i - 1] != c ? 1U : 0U);
        v = std::min(v, prev[i] + 1U);
        v = std::min(v, left + 1U);
        if constexpr (kTransposes) {
          if (i >= 2 && w[i - 1] == before && w[i - 2] == c)
            v = std::min(v, prev2[i - 2] + 1U);
        }
        left = std::min(v, cap);
        row[i] = static_cast<uint8_t>(left);
        least = std::min(least, left);
      }
    };
    if (j >= 2)
      cells.template operator()<true>();
    else
      cells.template operator()<false>();
    const auto low = static_cast<uint8_t>(least);
    // A later row is never below this row's least value, except through a transposition of `c`
    // with the next code point: that reaches back to the previous row, at one edit more, where
    // the word has `c` one place further on.
    uint8_t reach = low;
    for (size_t i = std::max<size_t>(from, 2); i < std::min(m_, to + 1); ++i) {
      if (word_[i - 1] == c)
        reach = std::min<uint8_t>(reach, static_cast<uint8_t>(prev[i - 2] + 1));
    }
    chars_[depth_++] = c;
    return reach < cap_;
  }

  // Distance of the whole word to the term so far, or cap when out of reach.
  int Distance() const { return rows_[depth_ * m_ + m_ - 1]; }

 private:
  std::u32string word_;
  size_t m_;
  size_t maxEdits_;
  uint8_t cap_;
  std::vector<uint8_t> rows_;    // MaxDepth() + 1 rows of m_ values; the first depth_ + 1 in use
  std::vector<char32_t> chars_;  // the term's code points, the first depth_ in use
  size_t depth_ = 0;
};

}  // namespace

std::u32string CodePoints(std::string_view utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const utf8::Decoded d = utf8::Decode(utf8.substr(i));
    out.push_back(d.CodePoint);
    i += d.Width;
  }
  return out;
}

int EditDistance(std::u32string_view a, std::u32string_view b) {
  const size_t n = a.size(), m = b.size();
  std::vector<int> d((n + 1) * (m + 1));
  auto at = [&](size_t i, size_t j) -> int& { return d[i * (m + 1) + j]; };
  for (size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) at(0, j) = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      int v = std::min(
          {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] != b[j - 1] ? 1 : 0)});
      if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        v = std::min(v, at(i - 2, j - 2) + 1);
      at(i, j) = v;
    }
  }
  return at(n, m);
}

Result<std::vector<ExpandedTerm>> ExpandPrefix(index::IndexReader& reader, std::string_view field,
                                               std::string_view prefix,
                                               const ExpansionLimits& limits,
                                               const std::function<bool(std::string_view)>& skip) {
  std::vector<ExpandedTerm> found;
  const size_t keep = limits.MaxTerms;
  if (keep == 0)
    return found;
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<index::FieldDict> dict,
                          reader.FieldDictPrefix(field, prefix));
  // Every term read, its bytes one after the other: the choice waits for the end of the walk,
  // so that only the terms chosen are looked up in `skip` and copied out. The dictionary hands
  // its terms over in byte order, so the order they were read in breaks ties of counts.
  struct Read {
    uint64_t count;
    uint64_t handle;
    uint32_t at;
    uint32_t size;
  };
  thread_local std::vector<Read> read;
  thread_local std::string bytes;
  read.clear();
  bytes.clear();
  for (size_t visits = 0; visits < limits.MaxVisits; ++visits) {
    Result<const index::DictEntry*> e = dict->Next();
    if (!e) {
      (void)dict->Close();
      return e.status();
    }
    if (*e == nullptr)
      break;
    const index::DictEntry& entry = **e;
    if (entry.Term == prefix)
      continue;
    read.push_back({entry.Count, dict->Handle(), static_cast<uint32_t>(bytes.size()),
                    static_cast<uint32_t>(entry.Term.size())});
    bytes.append(entry.Term);
  }
  TROVEL_RETURN_IF_ERROR(dict->Close());
  std::sort(read.begin(), read.end(), [](const Read& a, const Read& b) {
    return a.count != b.count ? a.count > b.count : a.at < b.at;
  });
  for (const Read& r : read) {
    if (found.size() == keep)
      break;
    const std::string_view term = std::string_view(bytes).substr(r.at, r.size);
    if (skip && skip(term))
      continue;
    found.push_back({std::string(term), r.count, 0, r.handle});
  }
  return found;
}

Result<std::vector<ExpandedTerm>> ExpandTypos(index::IndexReader& reader, std::string_view field,
                                              std::string_view word, int maxEdits,
                                              size_t minLetters, const ExpansionLimits& limits) {
  std::vector<ExpandedTerm> found;
  std::u32string w = CodePoints(word);
  if (w.size() > kMaxTypoWord || maxEdits <= 0)
    return found;
  if (w.empty())
    return found;
  // A reader that keeps a spelling table hands over the few terms that may be near enough;
  // each is measured with the automaton from its start.
  {
    TypoWalk measure(w, maxEdits);
    TROVEL_ASSIGN_OR_RETURN(
        const bool kept,
        reader.VisitSpellings(field, w, maxEdits, minLetters,
                              [&](std::string_view term, uint64_t count, uint64_t handle) {
                                measure.Truncate(0);
                                for (size_t i = 0; i < term.size();) {
                                  const utf8::Decoded d = utf8::Decode(term.substr(i));
                                  if (!measure.Push(d.CodePoint))
                                    return;
                                  i += d.Width;
                                }
                                const int dist = measure.Distance();
                                if (dist > 0 && dist <= maxEdits && measure.Depth() >= minLetters)
                                  found.push_back({std::string(term), count, dist, handle});
                              }));
    if (kept) {
      keepBest(found, limits.MaxTerms);
      return found;
    }
  }
  // Near spellings keep the first letter: people seldom mistype it, and walking only the terms
  // that share it divides the walk by the size of the alphabet.
  char first[4];
  const size_t firstLen = utf8::Encode(w[0], first);
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<index::FieldDict> dict,
                          reader.FieldDictPrefix(field, std::string_view(first, firstLen)));
  TypoWalk walk(std::move(w), maxEdits);
  // The byte end of each code point of the current term, by depth, and the bytes of the term
  // the walk has taken (the first takenLen, up to the last end): what the next term is compared
  // with.
  std::vector<size_t> ends(walk.MaxDepth());
  std::string taken(walk.MaxDepth() * 4, '\0');
  size_t takenLen = 0;
  Result<const index::DictEntry*> e = dict->Next();
  for (size_t visits = 1; e && *e != nullptr && visits <= limits.MaxVisits; ++visits) {
    const std::string& term = (*e)->Term;
    // Resume from the code points this term shares with the last one.
    const size_t shared = sharedPrefix(term, std::string_view(taken.data(), takenLen));
    size_t depth = walk.Depth();
    while (depth > 0 && ends[depth - 1] > shared) --depth;
    walk.Truncate(depth);
    bool dead = false;
    size_t i = depth == 0 ? 0 : ends[depth - 1];
    while (i < term.size()) {
      const auto b = static_cast<uint8_t>(term[i]);
      char32_t c = b;
      if (b < 0x80) {
        taken[i++] = static_cast<char>(b);
      } else {
        const utf8::Decoded d = utf8::Decode(std::string_view(term.data() + i, term.size() - i));
        c = d.CodePoint;
        for (size_t k = 0; k < d.Width; ++k, ++i) taken[i] = term[i];
      }
      ends[walk.Depth()] = i;
      if (!walk.Push(c)) {
        dead = true;
        break;
      }
    }
    takenLen = i;
    if (dead) {
      const std::string_view dead(taken.data(), takenLen);
      walk.Truncate(walk.Depth() - 1);
      if (allHigh(dead))
        break;
      // On to the first term past the beginning that cannot reach, counted as one read. A
      // beginning this long is seldom shared by many terms: the next few are looked at before
      // seeking, which bisects the whole dictionary.
      for (size_t step = 0;; ++step) {
        if (step == kStepsBeforeSeek) {
          e = dict->Seek(successor(dead));
          break;
        }
        e = dict->Next();
        if (!e || *e == nullptr || !std::string_view((*e)->Term).starts_with(dead))
          break;
      }
      continue;
    }
    const int d = walk.Distance();
    if (d > 0 && d <= maxEdits && walk.Depth() >= minLetters)
      found.push_back({term, (*e)->Count, d, dict->Handle()});
    e = dict->Next();
  }
  Result<void> closed = dict->Close();
  if (!e)
    return e.status();
  if (!closed)
    return closed.status();
  keepBest(found, limits.MaxTerms);
  return found;
}

}  // namespace trovel::search::query
