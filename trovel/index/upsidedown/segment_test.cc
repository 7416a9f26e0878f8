// The segment reader against the row reader over the same index: every read, once internal IDs
// are mapped to ID texts, gives the same answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <span>

#include "trovel/analysis/space_tokenizer_testing.h"
#include "trovel/base/utf8.h"
#include "trovel/document/document.h"
#include "trovel/index/store/gtreap/store.h"
#include "trovel/index/upsidedown/segment_reader.h"
#include "trovel/index/upsidedown/upside_down.h"

namespace trovel::index::upsidedown {
namespace {

using document::Document;

void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { store::gtreap::Register(); });
}

std::shared_ptr<const analysis::Analyzer> spaceAnalyzer() {
  static auto a = std::make_shared<const analysis::Analyzer>(
      std::vector<std::shared_ptr<const analysis::CharFilter>>{},
      std::make_shared<const analysis::testing::SpaceTokenizer>(),
      std::vector<std::shared_ptr<const analysis::TokenFilter>>{});
  return a;
}

// Words that begin one another, so dictionary blocks share prefixes and term rows of a longer
// term come before those of the term it extends; "common" makes posting lists of several groups.
const std::vector<std::string> kWords = {
    "a", "ab", "abc", "abd", "b", "ba", "cat", "caterp", "dog", "\xc3\xa9t\xc3\xa9", "zz"};

struct Loaded {
  std::vector<std::string> ids;  // every ID the load used
};

// How a load's documents are made: the main field's name and whether the composite field keeps
// term vectors. With them, a composite's posting of a document whose words all come from the
// main field is the main field's posting again (its vectors naming the main field, or, when the
// main field has no name, the composite itself), and the segment keeps such lists once.
struct Shape {
  const char* field = "f";
  bool allVectors = false;
};

// A bulk load into a fresh index: repeated IDs (the later text wins), three fields (one with
// term vectors, a composite gathering the others) whose lengths vary.
Loaded load(UpsideDownCouch& idx, size_t n, uint32_t seed, Shape shape = {}) {
  std::mt19937 rng(seed);
  std::vector<std::string> ids(n);
  std::vector<std::string> texts(n);
  std::vector<std::string> others(n);
  for (size_t k = 0; k < n; ++k) {
    ids[k] = fmt::format("d{}", rng() % (n * 3 / 4 + 1));
    for (const std::string& w : kWords) {
      for (unsigned r = rng() % 7; r >= 4 && r < 7; --r) texts[k] += w + " ";
    }
    if (rng() % 5 != 0)
      texts[k] += "common ";
    if (rng() % 3 == 0)
      others[k] = kWords[rng() % kWords.size()] + " x";
  }
  std::vector<Status> st = idx.UpdateBulk(n, [&](size_t k, Document& doc) {
    doc.ID = ids[k];
    doc.AddField(document::NewTextFieldCustom(shape.field, {}, texts[k],
                                              document::IndexingOptions(7), spaceAnalyzer()));
    if (!others[k].empty())
      doc.AddField(document::NewTextFieldCustom("g", {}, others[k], document::IndexingOptions(3),
                                                spaceAnalyzer()));
    doc.AddField(document::NewCompositeFieldWithIndexingOptions(
        "_all", true, {}, {},
        shape.allVectors ? document::OptionIndexed | document::OptionTermVectors
                         : document::OptionIndexed));
    return Status();
  });
  for (const Status& s : st) EXPECT_TRUE(s.ok()) << s;
  return Loaded{ids};
}

struct Posting {
  std::string id;  // the ID text
  uint64_t freq;
  uint32_t normBits;
  std::vector<TermFieldVector> vectors;
  bool operator==(const Posting&) const = default;
};

std::string ext(index::IndexReader& r, std::string_view internal) {
  auto e = r.ExternalID(internal);
  EXPECT_TRUE(e);
  return e ? *e : std::string();
}

Posting postingOf(index::IndexReader& r, const TermFieldDoc& d) {
  return {ext(r, d.ID), d.Freq, std::bit_cast<uint32_t>(static_cast<float>(d.Norm)), d.Vectors};
}

// With a handle, through TermFieldReaderAt.
std::vector<Posting> allPostings(index::IndexReader& r, const std::string& term,
                                 const std::string& field, bool vectors, uint64_t* count,
                                 uint64_t handle = 0) {
  auto tfr = handle == 0 ? r.TermFieldReader(term, field, true, true, vectors)
                         : r.TermFieldReaderAt(term, handle, field, true, true, vectors);
  EXPECT_TRUE(tfr);
  *count = (*tfr)->Count();
  std::vector<Posting> out;
  TermFieldDoc d;
  for (;;) {
    d.Reset();
    auto p = (*tfr)->Next(&d);
    EXPECT_TRUE(p);
    if (!p || *p == nullptr)
      break;
    out.push_back(postingOf(r, **p));
  }
  EXPECT_TRUE((*tfr)->Close());
  return out;
}

std::vector<Posting> batchedPostings(index::IndexReader& r, const std::string& term,
                                     const std::string& field) {
  auto tfr = r.TermFieldReader(term, field, true, true, false);
  EXPECT_TRUE(tfr);
  std::vector<Posting> out;
  TermFieldDocBatch b;
  for (;;) {
    auto n = (*tfr)->NextBatch(b);
    EXPECT_TRUE(n);
    if (!n || *n == 0)
      break;
    for (size_t i = 0; i < b.Size; ++i)
      out.push_back(
          {ext(r, b.ID(i)), b.Freq[i], std::bit_cast<uint32_t>(static_cast<float>(b.Norm[i])), {}});
  }
  EXPECT_TRUE((*tfr)->Close());
  return out;
}

struct Dict {
  std::vector<std::pair<std::string, uint64_t>> terms;
  bool operator==(const Dict&) const = default;
};

Dict drain(index::FieldDict& d, const DictEntry* first = nullptr) {
  Dict out;
  if (first != nullptr) {
    out.terms.emplace_back(first->Term, first->Count);
  }
  for (;;) {
    auto e = d.Next();
    EXPECT_TRUE(e);
    if (!e || *e == nullptr) {
      break;
    }
    out.terms.emplace_back((*e)->Term, (*e)->Count);
  }
  EXPECT_TRUE(d.Close());
  return out;
}

// The segment's internal ID for the first document not before the ID text `id` (past every
// document: bytes above every number).
std::string segmentTarget(const Segment& s, std::string_view id) {
  const uint32_t n = s.LowerBound(id);
  return n < s.DocCount() ? Segment::InternalID(n) : std::string(5, '\xff');
}

struct SideBySideCase {
  size_t docs;
  Shape shape;
};

void PrintTo(const SideBySideCase& c, std::ostream* os) {
  *os << c.docs << " documents, main field \"" << c.shape.field << "\""
      << (c.shape.allVectors ? ", composite with term vectors" : "");
}

class SegmentSideBySide : public testing::TestWithParam<SideBySideCase> {
 protected:
  void SetUp() override {
    registerOnce();
    idx_ = std::make_unique<UpsideDownCouch>("gtreap", ConfigMap{{"path", ""}}, nullptr);
    ASSERT_TRUE(idx_->Open().ok());
    loaded_ =
        load(*idx_, GetParam().docs, static_cast<uint32_t>(GetParam().docs), GetParam().shape);
    auto s = idx_->Reader();
    ASSERT_TRUE(s);
    seg_ = std::move(*s);
    segment_ = dynamic_cast<SegmentReader*>(seg_.get());
    ASSERT_NE(segment_, nullptr) << "a bulk load into a fresh index is read through a segment";
    auto r = idx_->RowReader();
    ASSERT_TRUE(r);
    rows_ = std::move(*r);
  }
  void TearDown() override {
    if (seg_) {
      EXPECT_TRUE(seg_->Close());
    }
    if (rows_) {
      EXPECT_TRUE(rows_->Close());
    }
  }

  std::vector<std::string> fieldsAndUnknown() {
    auto f = rows_->Fields();
    EXPECT_TRUE(f);
    std::vector<std::string> out = *f;
    out.push_back("nosuchfield");
    return out;
  }

  std::unique_ptr<UpsideDownCouch> idx_;
  Loaded loaded_;
  std::unique_ptr<index::IndexReader> seg_;
  SegmentReader* segment_ = nullptr;
  std::unique_ptr<index::IndexReader> rows_;
};

TEST_P(SegmentSideBySide, DictionariesPostingsAndCounts) {
  EXPECT_EQ(*seg_->DocCount(), *rows_->DocCount());
  std::vector<std::string> terms = kWords;
  terms.insert(terms.end(), {"common", "x", "", "abcd", "absent"});
  for (const std::string& field : fieldsAndUnknown()) {
    SCOPED_TRACE(field);
    auto sd = seg_->FieldDict(field);
    auto rd = rows_->FieldDict(field);
    ASSERT_TRUE(sd && rd);
    const Dict rowDict = drain(**rd);
    EXPECT_EQ(drain(**sd), rowDict);
    for (const std::string& term : terms) {
      SCOPED_TRACE(term);
      for (bool vectors : {false, true}) {
        uint64_t sc = 0;
        uint64_t rc = 0;
        const std::vector<Posting> want = allPostings(*rows_, term, field, vectors, &rc);
        EXPECT_EQ(allPostings(*seg_, term, field, vectors, &sc), want);
        EXPECT_EQ(sc, rc);
      }
      EXPECT_EQ(batchedPostings(*seg_, term, field), batchedPostings(*rows_, term, field));
    }
  }
}

// The handles a dictionary hands out lead to the postings of their terms; a handle given with
// another field leaves the term to be looked up in that field.
TEST_P(SegmentSideBySide, DictionaryHandlesLeadToTheirTermsPostings) {
  auto f = rows_->Fields();
  ASSERT_TRUE(f);
  for (const std::string& field : *f) {
    SCOPED_TRACE(field);
    auto sd = seg_->FieldDict(field);
    ASSERT_TRUE(sd);
    std::vector<std::pair<std::string, uint64_t>> handles;
    for (;;) {
      auto e = (*sd)->Next();
      ASSERT_TRUE(e);
      if (*e == nullptr)
        break;
      handles.emplace_back((*e)->Term, (*sd)->Handle());
    }
    EXPECT_EQ((*sd)->Handle(), 0u) << "past the end there is no entry";
    for (const auto& [term, handle] : handles) {
      SCOPED_TRACE(term);
      ASSERT_NE(handle, 0u);
      uint64_t rc = 0;
      uint64_t sc = 0;
      for (bool vectors : {false, true}) {
        const std::vector<Posting> want = allPostings(*rows_, term, field, vectors, &rc);
        EXPECT_EQ(allPostings(*seg_, term, field, vectors, &sc, handle), want);
        EXPECT_EQ(sc, rc);
      }
      for (const std::string& other : *f) {
        EXPECT_EQ(allPostings(*seg_, term, other, false, &sc, handle),
                  allPostings(*rows_, term, other, false, &rc));
      }
    }
  }
  auto rd = rows_->FieldDict(f->front());
  ASSERT_TRUE(rd);
  ASSERT_TRUE((*rd)->Next());
  EXPECT_EQ((*rd)->Handle(), 0u) << "the rows keep no handles";
}

TEST_P(SegmentSideBySide, AdvanceLandsOnTheSamePostings) {
  std::vector<std::string> targets = loaded_.ids;
  targets.insert(targets.end(), {"", "d", "d1x", "d5", "e", "\xff"});
  std::mt19937 rng(3);
  std::shuffle(targets.begin(), targets.end(), rng);
  for (std::string term : {"common", "a", "zz", "x"}) {
    for (std::string field : {GetParam().shape.field, "_all", "g"}) {
      SCOPED_TRACE(term + " in " + field);
      auto st = seg_->TermFieldReader(term, field, true, true, false);
      auto rt = rows_->TermFieldReader(term, field, true, true, false);
      ASSERT_TRUE(st && rt);
      // Forward and backward seeks, each followed by a Next.
      for (size_t i = 0; i < 40 && i < targets.size(); ++i) {
        const std::string& t = targets[i];
        SCOPED_TRACE(t);
        TermFieldDoc sdoc;
        TermFieldDoc rdoc;
        auto s = (*st)->Advance(segmentTarget(segment_->segment(), t), &sdoc);
        auto r = (*rt)->Advance(t, &rdoc);
        ASSERT_TRUE(s && r);
        ASSERT_EQ(*s == nullptr, *r == nullptr);
        if (*r == nullptr)
          continue;
        EXPECT_EQ(postingOf(*seg_, **s), postingOf(*rows_, **r));
        sdoc.Reset();
        rdoc.Reset();
        s = (*st)->Next(&sdoc);
        r = (*rt)->Next(&rdoc);
        ASSERT_TRUE(s && r);
        ASSERT_EQ(*s == nullptr, *r == nullptr);
        if (*r != nullptr) {
          EXPECT_EQ(postingOf(*seg_, **s), postingOf(*rows_, **r));
        }
      }
      EXPECT_TRUE((*st)->Close());
      EXPECT_TRUE((*rt)->Close());
    }
  }
}

TEST_P(SegmentSideBySide, DictionaryRangesPrefixesAndSeeks) {
  using Bound = std::optional<std::string>;
  struct Range {
    Bound start;
    Bound end;
  };
  const Range kRanges[] = {
      {std::nullopt, std::nullopt},
      {"a", "a"},
      {"ab", "ab"},
      {"", ""},
      {std::nullopt, "b"},
      {"b", std::nullopt},
      {"ab", "abc"},
      {"c", "\xff"},
      {"a", "a\xff"},
      {"zz", "zz"},
      {"\xff", std::nullopt},
      {"q", "c"},
  };
  for (const std::string& field : fieldsAndUnknown()) {
    for (const Range& c : kRanges) {
      SCOPED_TRACE(
          fmt::format("{} [{}, {}]", field, c.start.value_or("none"), c.end.value_or("none")));
      const auto sv = [](const Bound& b) {
        return b ? std::optional<std::string_view>(*b) : std::nullopt;
      };
      auto sd = seg_->FieldDictRange(field, sv(c.start), sv(c.end));
      auto rd = rows_->FieldDictRange(field, sv(c.start), sv(c.end));
      ASSERT_TRUE(sd && rd);
      EXPECT_EQ(drain(**sd), drain(**rd));
      if (c.start && c.end && *c.start == *c.end) {
        auto sp = seg_->FieldDictPrefix(field, *c.start);
        auto rp = rows_->FieldDictPrefix(field, *c.start);
        ASSERT_TRUE(sp && rp);
        EXPECT_EQ(drain(**sp), drain(**rp));
      }
    }
    // Seeks forward and back within the bounds of a whole dictionary: fixed texts, then every
    // term, the text just past it and the text just before it, in a shuffled order with a step
    // or two of Next after each (forward seeks within a block, a block or two ahead and far
    // ahead, and back).
    auto all = rows_->FieldDict(field);
    ASSERT_TRUE(all);
    std::vector<std::string> seeks = {"b", "abc", "", "ca", "zzz", "a"};
    std::mt19937 rng(static_cast<uint32_t>(GetParam().docs));
    std::vector<std::string> terms;
    for (const auto& [term, count] : drain(**all).terms) terms.push_back(term);
    for (const std::string& t : terms) {
      seeks.push_back(t);
      seeks.push_back(t + '\0');
      if (!t.empty() && t.back() != '\0')
        seeks.push_back(t.substr(0, t.size() - 1) + static_cast<char>(t.back() - 1) + "\xff");
    }
    // Mostly ascending, as a walk seeks, with some steps back.
    std::sort(seeks.begin() + 6, seeks.end());
    for (size_t i = 6; i + 1 < seeks.size(); ++i) {
      if (rng() % 5 == 0)
        std::swap(seeks[i], seeks[i + 1 + rng() % std::min<size_t>(40, seeks.size() - i - 1)]);
    }
    auto sd = seg_->FieldDict(field);
    auto rd = rows_->FieldDict(field);
    ASSERT_TRUE(sd && rd);
    for (const std::string& t : seeks) {
      SCOPED_TRACE(t);
      auto s = (*sd)->Seek(t);
      auto r = (*rd)->Seek(t);
      ASSERT_TRUE(s && r);
      ASSERT_EQ(*s == nullptr, *r == nullptr);
      if (*r == nullptr)
        continue;
      ASSERT_EQ((*s)->Term, (*r)->Term);
      ASSERT_EQ((*s)->Count, (*r)->Count);
      // A seek to the entry's own term, viewing the entry the seek overwrites, finds it again.
      if (rng() % 4 == 0) {
        auto again = (*sd)->Seek((*s)->Term);
        ASSERT_TRUE(again && *again != nullptr);
        ASSERT_EQ((*again)->Term, (*r)->Term);
        ASSERT_EQ((*again)->Count, (*r)->Count);
      }
      for (uint32_t k = rng() % 3; k > 0; --k) {
        auto sn = (*sd)->Next();
        auto rn = (*rd)->Next();
        ASSERT_TRUE(sn && rn);
        ASSERT_EQ(*sn == nullptr, *rn == nullptr);
        if (*rn == nullptr)
          break;
        ASSERT_EQ((*sn)->Term, (*rn)->Term);
      }
    }
  }
}

TEST_P(SegmentSideBySide, DocumentsAndIDs) {
  const auto drainIDs = [](index::IndexReader& r, index::DocIDReader& d,
                           std::optional<std::string> advance) {
    std::vector<std::string> out;
    std::optional<std::string> first;
    if (advance) {
      auto a = d.Advance(*advance);
      EXPECT_TRUE(a);
      if (*a)
        out.push_back(ext(r, **a));
      else
        return out;
    }
    for (;;) {
      auto n = d.Next();
      EXPECT_TRUE(n);
      if (!n || !*n)
        break;
      out.push_back(ext(r, **n));
    }
    return out;
  };
  auto sa = seg_->DocIDReaderAll();
  auto ra = rows_->DocIDReaderAll();
  const std::vector<std::string> all = drainIDs(*rows_, **ra, std::nullopt);
  EXPECT_EQ(drainIDs(*seg_, **sa, std::nullopt), all);
  ASSERT_FALSE(all.empty());
  sa = seg_->DocIDReaderAll();
  ra = rows_->DocIDReaderAll();
  EXPECT_EQ(drainIDs(*seg_, **sa, segmentTarget(segment_->segment(), "d3")),
            drainIDs(*rows_, **ra, std::string("d3")));

  const std::string& second = all[all.size() > 1 ? 1 : 0];
  const std::vector<std::string> only = {all.back(), "b", all.front(), all.front(), "zz", second};
  auto so = seg_->DocIDReaderOnly(only);
  auto ro = rows_->DocIDReaderOnly(only);
  EXPECT_EQ(drainIDs(*seg_, **so, std::nullopt), drainIDs(*rows_, **ro, std::nullopt));
  so = seg_->DocIDReaderOnly(only);
  ro = rows_->DocIDReaderOnly(only);
  EXPECT_EQ(drainIDs(*seg_, **so, segmentTarget(segment_->segment(), second)),
            drainIDs(*rows_, **ro, second));

  for (const std::string& id :
       {all.front(), all[all.size() / 2], all.back(), std::string("nope")}) {
    SCOPED_TRACE(id);
    auto si = seg_->InternalID(id);
    auto ri = rows_->InternalID(id);
    ASSERT_TRUE(si && ri);
    ASSERT_EQ(si->has_value(), ri->has_value());
    if (!*ri)
      continue;
    EXPECT_EQ(ext(*seg_, **si), id);
    auto sdoc = seg_->Document(**si);
    auto rdoc = rows_->Document(**ri);
    ASSERT_TRUE(sdoc && rdoc && *sdoc && *rdoc);
    EXPECT_EQ((*sdoc)->ID, (*rdoc)->ID);
    ASSERT_EQ((*sdoc)->Fields.size(), (*rdoc)->Fields.size());
    for (size_t i = 0; i < (*rdoc)->Fields.size(); ++i) {
      EXPECT_EQ((*sdoc)->Fields[i]->Name(), (*rdoc)->Fields[i]->Name());
      EXPECT_EQ((*sdoc)->Fields[i]->Value(), (*rdoc)->Fields[i]->Value());
    }
    std::vector<std::string> sv, rv;
    const std::vector<std::string> fields = {GetParam().shape.field, "_all", "g", "nosuchfield"};
    EXPECT_TRUE(seg_->DocumentVisitFieldTerms(**si, fields,
                                              [&](std::string_view f, std::string_view t) {
                                                sv.push_back(std::string(f) + ":" + std::string(t));
                                              })
                    .ok());
    EXPECT_TRUE(rows_
                    ->DocumentVisitFieldTerms(**ri, fields,
                                              [&](std::string_view f, std::string_view t) {
                                                rv.push_back(std::string(f) + ":" + std::string(t));
                                              })
                    .ok());
    EXPECT_EQ(sv, rv);
  }
  auto none = seg_->Document(std::string(5, '\xff'));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  EXPECT_FALSE(seg_->ExternalID("\xff\xff\xff\xff"));
}

// 1 document, a few (every list within one group), many (lists of several groups).
// 6000 documents: more postings and vector bytes than one block of the load's records holds.
// With the composite's vectors, some of its lists are the main field's and some only in part
// (a document with "g" gives the composite another norm).
INSTANTIATE_TEST_SUITE_P(Sizes, SegmentSideBySide,
                         testing::Values(SideBySideCase{1, {}}, SideBySideCase{40, {}},
                                         SideBySideCase{900, {}}, SideBySideCase{6000, {}},
                                         SideBySideCase{40, {"f", true}},
                                         SideBySideCase{900, {"f", true}},
                                         SideBySideCase{1, {"", true}},
                                         SideBySideCase{900, {"", true}}));

// Composite postings that are one field's in some documents, another's in others and their
// own in the rest (the documents with both fields), the first of them the first field's: each
// list reads as the rows do.
TEST(Segment, ACompositeOfSeveralFieldsReadsAsItsRows) {
  registerOnce();
  UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, nullptr);
  ASSERT_TRUE(idx.Open().ok());
  const std::vector<std::string> texts = {"x y", "x z", "y", "x x", "z y x"};
  std::vector<Status> st = idx.UpdateBulk(60, [&](size_t k, Document& doc) {
    doc.ID = fmt::format("d{}", k);
    const std::string& text = texts[k % texts.size()];
    if (k % 3 != 2)
      doc.AddField(document::NewTextFieldCustom("f", {}, text, document::IndexingOptions(7),
                                                spaceAnalyzer()));
    if (k % 3 != 0)
      doc.AddField(document::NewTextFieldCustom("g", {}, text, document::IndexingOptions(7),
                                                spaceAnalyzer()));
    doc.AddField(document::NewCompositeFieldWithIndexingOptions(
        "_all", true, {}, {}, document::OptionIndexed | document::OptionTermVectors));
    return Status();
  });
  for (const Status& s : st) ASSERT_TRUE(s.ok()) << s;
  auto seg = idx.Reader();
  auto rows = idx.RowReader();
  ASSERT_TRUE(seg && rows);
  ASSERT_NE(dynamic_cast<SegmentReader*>(seg->get()), nullptr);
  for (const char* field : {"f", "g", "_all"}) {
    for (const char* term : {"x", "y", "z"}) {
      SCOPED_TRACE(std::string(term) + " in " + field);
      uint64_t sc = 0;
      uint64_t rc = 0;
      const std::vector<Posting> want = allPostings(**rows, term, field, true, &rc);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(allPostings(**seg, term, field, true, &sc), want);
      EXPECT_EQ(sc, rc);
    }
  }
  EXPECT_TRUE((*seg)->Close());
  EXPECT_TRUE((*rows)->Close());
}

TEST(Segment, ACompositeOfOneFieldKeepsThatFieldsListsOnce) {
  registerOnce();
  for (const char* field : {"", "f"}) {
    SCOPED_TRACE(field);
    UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, nullptr);
    ASSERT_TRUE(idx.Open().ok());
    std::vector<Status> st = idx.UpdateBulk(300, [&](size_t k, Document& doc) {
      doc.ID = fmt::format("d{}", k);
      doc.AddField(document::NewTextFieldCustom(
          field, {}, fmt::format("common w{} w{} common", k % 7, k % 130),
          document::IndexingOptions(7), spaceAnalyzer()));
      doc.AddField(document::NewCompositeFieldWithIndexingOptions(
          "_all", true, {}, {}, document::OptionIndexed | document::OptionTermVectors));
      return Status();
    });
    for (const Status& s : st) ASSERT_TRUE(s.ok()) << s;
    auto r = idx.Reader();
    ASSERT_TRUE(r);
    const Segment& s = dynamic_cast<SegmentReader&>(**r).segment();
    for (const char* term : {"common", "w3", "w129"}) {
      SCOPED_TRACE(term);
      auto own = s.Find(0, term);
      auto all = s.Find(1, term);
      ASSERT_TRUE(own && all);
      EXPECT_EQ(all->Postings, own->Postings);
      EXPECT_EQ(all->Vectors, own->Vectors);
      EXPECT_EQ(all->Count, own->Count);
    }
    EXPECT_TRUE((*r)->Close());
  }
}

TEST(Segment, ALoadOfManyDistinctTermsFindsEachOne) {
  // More terms than the load's first term table holds, so it grows while chunks come in.
  registerOnce();
  UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, nullptr);
  ASSERT_TRUE(idx.Open().ok());
  constexpr size_t kDocs = 3000;
  std::vector<Status> st = idx.UpdateBulk(kDocs, [](size_t k, Document& doc) {
    doc.ID = fmt::format("d{}", k);
    doc.AddField(document::NewTextFieldCustom("f", {}, fmt::format("w{} w{} common", k, k / 2),
                                              document::IndexingOptions(7), spaceAnalyzer()));
    return Status();
  });
  for (const Status& s : st) ASSERT_TRUE(s.ok()) << s;
  auto seg = idx.Reader();
  ASSERT_TRUE(seg);
  ASSERT_NE(dynamic_cast<SegmentReader*>(seg->get()), nullptr);
  auto rows = idx.RowReader();
  ASSERT_TRUE(rows);
  // Every term (the exact lookup's table and the blocks of 16 front-coded terms behind it),
  // and absent neighbours of each: a byte more or less, one byte changed.
  for (size_t k = 0; k < kDocs; ++k) {
    SCOPED_TRACE(k);
    uint64_t sc = 0;
    uint64_t rc = 0;
    const std::string term = fmt::format("w{}", k);
    const std::vector<Posting> want = allPostings(**rows, term, "f", true, &rc);
    // w{k} is in documents k, 2k and 2k + 1 (w0 in 0 and 1).
    EXPECT_EQ(want.size(), k == 0 ? 2u : k < kDocs / 2 ? 3u : 1u);
    EXPECT_EQ(allPostings(**seg, term, "f", true, &sc), want);
    EXPECT_EQ(sc, rc);
    for (const std::string& absent :
         {term + '\0', term + "a", term.substr(0, 1), "v" + term.substr(1), term + "0000"}) {
      SCOPED_TRACE(absent);
      EXPECT_EQ(allPostings(**seg, absent, "f", false, &sc),
                allPostings(**rows, absent, "f", false, &rc));
      EXPECT_EQ(sc, rc);
    }
  }
  EXPECT_TRUE((*seg)->Close());
  EXPECT_TRUE((*rows)->Close());
}

// Row vector bytes of occurrences {field, pos, start, end, array positions...}.
std::string rowVectors(const std::vector<std::vector<uint64_t>>& occurrences) {
  std::string out;
  for (const std::vector<uint64_t>& o : occurrences) {
    for (size_t i = 0; i < 4; ++i) AppendUvarint(out, o[i]);
    AppendUvarint(out, o.size() - 4);
    for (size_t i = 4; i < o.size(); ++i) AppendUvarint(out, o[i]);
  }
  return out;
}

// Each row is packed from its bytes, and, when it is made of occurrences, from those too (as
// a load packs them), to the same entry.
TEST(CompactVectors, EveryRowComesBackByteForByte) {
  using Occurrences = std::vector<std::vector<uint64_t>>;
  const struct {
    const char* name;
    std::optional<Occurrences> occurrences;
    std::string row;  // when there are none
    bool packs;       // into fewer bytes than the row's
  } cases[] = {
      {"none", Occurrences{}, "", false},
      {"in text order", Occurrences{{3, 0, 0, 5}, {3, 4, 30, 36}, {3, 9, 70, 75}}, "", true},
      // The term is 5 bytes long: no occurrence's length is written.
      {"each spanning the term", Occurrences{{3, 0, 0, 5}, {3, 4, 30, 35}}, "", true},
      {"of another field", Occurrences{{1, 2, 10, 14}, {1, 7, 300, 304}}, "", true},
      {"start before the last end", Occurrences{{3, 1, 10, 20}, {3, 1, 12, 13}}, "", true},
      {"fields differ", Occurrences{{3, 1, 0, 2}, {1, 2, 3, 5}}, "", false},
      {"positions go back", Occurrences{{3, 5, 0, 2}, {3, 4, 3, 5}}, "", false},
      {"array positions", Occurrences{{3, 1, 0, 2, 7}}, "", false},
      {"array positions after one without", Occurrences{{3, 1, 0, 2}, {3, 2, 3, 5, 7, 8}}, "",
       false},
      {"end before start", Occurrences{{3, 1, 9, 2}}, "", false},
      {"past the packed range", Occurrences{{3, uint64_t{1} << 61, 0, 2}}, "", false},
      {"not canonical", std::nullopt, std::string("\x83\x00\x01\x00\x02\x00", 6), false},
      {"cut short", std::nullopt, std::string("\x03\x01", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = c.occurrences ? rowVectors(*c.occurrences) : c.row;
    std::string packed = "x";  // appended to
    compact_vectors::Pack(row, 3, 5, packed);
    if (c.occurrences) {
      std::vector<compact_vectors::Occurrence> occ;
      for (const std::vector<uint64_t>& o : *c.occurrences)
        occ.push_back({o[0], o[1], o[2], o[3], std::span(o).subspan(4)});
      std::string direct = "x";
      compact_vectors::PackOccurrences(occ, 3, 5, direct);
      EXPECT_EQ(direct, packed);
    }
    if (c.packs) {
      EXPECT_LT(packed.size() - 1, row.size());
    }
    if (c.name == std::string_view("each spanning the term")) {
      // The header, then a position and a start for each occurrence.
      EXPECT_EQ(packed.size() - 1, 5u);
    }
    std::string entries = packed.substr(1) + packed.substr(1);
    const auto* p = reinterpret_cast<const unsigned char*>(entries.data());
    std::string back;
    compact_vectors::Unpack(p, 3, 5, back);
    EXPECT_EQ(back, row);
    compact_vectors::Skip(p);
    EXPECT_EQ(reinterpret_cast<const char*>(p), entries.data() + entries.size());
  }
}

// Offers every other group it is offered to the reader to pass over, and keeps what it saw.
struct EveryOtherGroup final : PostingFilter {
  struct Run {
    std::string first, last;
    double maxImpact;
    bool passed;
  };
  std::vector<Run> runs;
  bool PassOver(std::string_view first, std::string_view last, double maxImpact) override {
    const bool pass = runs.size() % 2 == 1;
    runs.push_back({std::string(first), std::string(last), maxImpact, pass});
    return pass;
  }
};

double impactOf(const TermFieldDocBatch& b, size_t i) {
  return std::sqrt(static_cast<double>(b.Freq[i])) * b.Norm[i];
}

// A segment built with group maxima, from a load into a fresh index and from the rows of a load
// after a write: each group it offers a filter bounds every posting of its documents, the
// postings given are NextBatch's less the groups passed over, and MaxImpactIn bounds every
// posting still to come in a range (-infinity when there is none).
TEST(Segment, GroupMaximaBoundTheirGroupsAndTheGroupsPassedOverAreLeftOut) {
  registerOnce();
  for (bool afterWrite : {false, true}) {
    for (bool allVectors : {false, true}) {
      SCOPED_TRACE(fmt::format("after a write {}, composite vectors {}", afterWrite, allVectors));
      const auto fill = [&](UpsideDownCouch& into) {
        ASSERT_TRUE(into.Open().ok());
        if (afterWrite) {
          Document doc("a0");
          doc.AddField(document::NewTextFieldCustom("f", {}, "common", document::IndexingOptions(3),
                                                    spaceAnalyzer()));
          ASSERT_TRUE(into.Update(doc).ok());
        }
        load(into, 1500, 5, Shape{.field = "f", .allVectors = allVectors});
      };
      UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}, {"group_maxima", true}}, nullptr);
      fill(idx);
      auto r = idx.Reader();
      ASSERT_TRUE(r);
      ASSERT_NE(dynamic_cast<SegmentReader*>(r->get()), nullptr);
      // The same load without group maxima, whose lists are read from their varints alone: the
      // lists a segment with them keeps decoded give the same postings.
      UpsideDownCouch plainIdx("gtreap", ConfigMap{{"path", ""}}, nullptr);
      fill(plainIdx);
      auto plain = plainIdx.Reader();
      ASSERT_TRUE(plain);
      size_t dense = 0;
      std::vector<std::string> terms = kWords;
      terms.push_back("common");
      for (const char* field : {"f", "g", "_all"}) {
        for (const std::string& term : terms) {
          SCOPED_TRACE(fmt::format("{}:{}", field, term));
          // Every posting, by NextBatch.
          std::vector<std::pair<std::string, double>> all;
          {
            auto tfr = (*r)->TermFieldReader(term, field, true, true, false);
            ASSERT_TRUE(tfr);
            TermFieldDocBatch b;
            while (*(*tfr)->NextBatch(b) > 0) {
              for (size_t i = 0; i < b.Size; ++i) all.emplace_back(b.ID(i), impactOf(b, i));
            }
            std::vector<std::pair<std::string, double>> fromVarints;
            auto p = (*plain)->TermFieldReader(term, field, true, true, false);
            ASSERT_TRUE(p);
            while (*(*p)->NextBatch(b) > 0) {
              for (size_t i = 0; i < b.Size; ++i) fromVarints.emplace_back(b.ID(i), impactOf(b, i));
            }
            EXPECT_EQ(all, fromVarints);
            dense += all.size() >= std::max<size_t>(Segment::kDenseAtLeast, 1500 / 16);
            if (all.empty())
              continue;
            // In ranges of each kind, from a fresh reader.
            auto fresh = (*r)->TermFieldReader(term, field, true, true, false);
            ASSERT_TRUE(fresh);
            for (size_t from = 0; from < all.size(); from += 37) {
              for (size_t len : {size_t{0}, size_t{5}, size_t{300}}) {
                const size_t to = std::min(all.size() - 1, from + len);
                double most = -std::numeric_limits<double>::infinity();
                for (size_t k = from; k <= to; ++k) most = std::max(most, all[k].second);
                EXPECT_GE((*fresh)->MaxImpactIn(all[from].first, all[to].first), most);
              }
            }
            // Past the last posting, and once all are read, there is nothing.
            const std::string past =
                Segment::InternalID(*Segment::DecodeInternalID(all.back().first) + 1);
            if (all.size() > Segment::kPostingGroup) {
              EXPECT_EQ((*fresh)->MaxImpactIn(past, Segment::InternalID(1u << 30)),
                        -std::numeric_limits<double>::infinity());
            }
            EXPECT_EQ((*tfr)->MaxImpactIn(all.front().first, all.back().first),
                      -std::numeric_limits<double>::infinity());
          }
          auto tfr = (*r)->TermFieldReader(term, field, true, true, false);
          ASSERT_TRUE(tfr);
          EveryOtherGroup filter;
          bool leftOut = false;
          std::vector<std::string> given;
          TermFieldDocBatch b;
          while (*(*tfr)->NextBatchFiltered(b, filter, &leftOut) > 0) {
            for (size_t i = 0; i < b.Size; ++i) given.emplace_back(b.ID(i));
          }
          std::vector<std::string> want;
          size_t run = 0;
          for (const auto& [id, impact] : all) {
            while (run < filter.runs.size() && filter.runs[run].last < id) ++run;
            const bool inRun = run < filter.runs.size() && filter.runs[run].first <= id;
            if (inRun) {
              EXPECT_LE(impact, filter.runs[run].maxImpact);
            }
            if (!inRun || !filter.runs[run].passed)
              want.push_back(id);
          }
          EXPECT_EQ(given, want);
          EXPECT_EQ(leftOut, filter.runs.size() > 1);
          EXPECT_EQ(filter.runs.empty(), all.size() <= Segment::kPostingGroup);
          // Advanced to each posting in turn from a fresh reader, and stepped on by Next.
          if (!all.empty()) {
            auto stepped = (*r)->TermFieldReader(term, field, true, true, false);
            ASSERT_TRUE(stepped);
            for (size_t k = 0; k < all.size(); k += 97) {
              TermFieldDoc d;
              auto got = (*stepped)->Advance(all[k].first, &d);
              ASSERT_TRUE(got && *got != nullptr);
              EXPECT_EQ((*got)->ID, all[k].first);
              if (k + 1 < all.size()) {
                d.Reset();
                auto after = (*stepped)->Next(&d);
                ASSERT_TRUE(after && *after != nullptr);
                EXPECT_EQ((*after)->ID, all[k + 1].first);
              }
            }
          }
          // As document numbers, unfiltered and filtered alike: the same postings, each impact
          // to the bit.
          for (bool filtered : {false, true}) {
            auto numbers = (*r)->TermFieldReader(term, field, true, true, false);
            ASSERT_TRUE(numbers);
            ASSERT_TRUE((*numbers)->GivesNumbers());
            EveryOtherGroup again;
            bool out = false;
            std::vector<std::pair<std::string, double>> got;
            NumberBatch nb;
            while (*(*numbers)->NextNumbers(nb, filtered ? &again : nullptr, &out) > 0) {
              for (size_t i = 0; i < nb.Size; ++i)
                got.emplace_back(Segment::InternalID(nb.Docs[i]), nb.Values[i]);
            }
            std::vector<std::pair<std::string, double>> expect;
            for (const auto& posting : all) {
              if (!filtered || std::find(want.begin(), want.end(), posting.first) != want.end())
                expect.push_back(posting);
            }
            EXPECT_EQ(got, expect);
            EXPECT_EQ(out, filtered && leftOut);
          }
          // The spelling table hands the term over for its own spelling, with its count and a
          // handle to its postings; the plain segment keeps none.
          std::vector<std::pair<std::string, uint64_t>> spelt;
          uint64_t handle = 0;
          std::u32string word;
          for (size_t i = 0; i < term.size();) {
            const utf8::Decoded d = utf8::Decode(std::string_view(term).substr(i));
            word.push_back(d.CodePoint);
            i += d.Width;
          }
          auto visited = (*r)->VisitSpellings(field, word, 1, 0,
                                              [&](std::string_view t, uint64_t count, uint64_t h) {
                                                spelt.emplace_back(t, count);
                                                if (t == term)
                                                  handle = h;
                                              });
          ASSERT_TRUE(visited);
          EXPECT_TRUE(*visited);
          EXPECT_EQ(
              std::count(spelt.begin(), spelt.end(), std::make_pair(term, uint64_t{all.size()})),
              all.empty() ? 0 : 1);
          if (!all.empty()) {
            auto at = (*r)->TermFieldReaderAt(term, handle, field, true, true, false);
            ASSERT_TRUE(at);
            EXPECT_EQ((*at)->Count(), all.size());
          }
          EXPECT_FALSE(*(*plain)->VisitSpellings(field, word, 1, 0,
                                                 [](std::string_view, uint64_t, uint64_t) {}));
          // The lists kept decoded as bits too: every document's bit, each impact to the bit, and
          // no impact above its word's maximum (that of a word without documents 0).
          auto bits = (*r)->TermFieldReader(term, field, true, true, false);
          ASSERT_TRUE(bits);
          const DenseDocs d = (*bits)->Dense();
          EXPECT_EQ(d.Bits != nullptr,
                    all.size() >= std::max<size_t>(Segment::kDenseAtLeast, 1500 / 16));
          if (d.Bits != nullptr) {
            std::vector<std::pair<std::string, double>> fromBits;
            std::vector<double> most(d.Words, 0);
            for (uint32_t doc = 0; doc < 64 * d.Words; ++doc) {
              if (d.Has(doc)) {
                fromBits.emplace_back(Segment::InternalID(doc), d.Impact(doc));
                most[doc / 64] = std::max(most[doc / 64], d.Impact(doc));
              }
            }
            for (uint32_t w = 0; w < d.Words; ++w) {
              EXPECT_GE(static_cast<double>(d.Maxima[w]), most[w]);
              EXPECT_EQ(d.Maxima[w] == 0, most[w] == 0);
            }
            EXPECT_EQ(fromBits, all);
            EXPECT_EQ(Segment::InternalID(d.Last), all.back().first);
          }
        }
      }
      EXPECT_GT(dense, 0u);
      EXPECT_TRUE((*r)->Close());
      EXPECT_TRUE((*plain)->Close());
    }
  }
}

TEST(Segment, AWriteAfterTheLoadHandsReadsBackToTheRows) {
  registerOnce();
  UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, nullptr);
  ASSERT_TRUE(idx.Open().ok());
  load(idx, 50, 9);
  auto before = idx.Reader();
  ASSERT_TRUE(before);
  ASSERT_NE(dynamic_cast<SegmentReader*>(before->get()), nullptr);
  const uint64_t count = *(*before)->DocCount();

  Document doc("new");
  doc.AddField(document::NewTextFieldCustom("f", {}, "common fresh", document::IndexingOptions(3),
                                            spaceAnalyzer()));
  ASSERT_TRUE(idx.Update(doc).ok());
  auto after = idx.Reader();
  ASSERT_TRUE(after);
  EXPECT_EQ(dynamic_cast<SegmentReader*>(after->get()), nullptr);
  EXPECT_EQ(*(*after)->DocCount(), count + 1);
  uint64_t n = 0;
  EXPECT_EQ(allPostings(**after, "fresh", "f", false, &n).size(), 1u);
  // The reader made before the write still sees the index as loaded.
  EXPECT_EQ(*(*before)->DocCount(), count);
  EXPECT_TRUE(allPostings(**before, "fresh", "f", false, &n).empty());
  EXPECT_TRUE((*before)->Close());
  EXPECT_TRUE((*after)->Close());
}

TEST(Segment, AWriteOverALoadedIDReplacesThatDocument) {
  registerOnce();
  UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, nullptr);
  ASSERT_TRUE(idx.Open().ok());
  const Loaded loaded = load(idx, 50, 9);
  const uint64_t count = idx.DocCount();
  const std::string& id = loaded.ids[0];

  // The document's back index row is the segment's alone until this write.
  Document doc(id);
  doc.AddField(document::NewTextFieldCustom("f", {}, "fresh", document::IndexingOptions(3),
                                            spaceAnalyzer()));
  ASSERT_TRUE(idx.Update(doc).ok());
  auto r = idx.Reader();
  ASSERT_TRUE(r);
  EXPECT_EQ(*(*r)->DocCount(), count);
  uint64_t n = 0;
  const std::vector<Posting> fresh = allPostings(**r, "fresh", "f", false, &n);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].id, id);
  std::vector<std::string> terms;
  ASSERT_TRUE((*r)->DocumentVisitFieldTerms(*(*(*r)->InternalID(id)), {"f", "g", "_all"},
                                            [&](std::string_view field, std::string_view term) {
                                              terms.push_back(fmt::format("{}:{}", field, term));
                                            })
                  .ok());
  EXPECT_EQ(terms, std::vector<std::string>{"f:fresh"});
  EXPECT_TRUE((*r)->Close());
}

// Every document's norm reads back with its bits, from codes while the field's distinct norms
// fit 16 bits, and as they are past that (a load's norms until its segment is made).
TEST(Segment, FieldNormsReadBackEachDocumentsBits) {
  const auto readBack = [](const std::vector<uint32_t>& bits) {
    Segment::FieldNorms n = Segment::FieldNorms::Of(bits);
    EXPECT_EQ(n.Size(), bits.size());
    for (size_t d = 0; d < bits.size(); ++d)
      EXPECT_EQ(std::bit_cast<uint32_t>(n.At(d)), bits[d]) << d;
    return n;
  };
  // 0 (no norm), -0, a NaN, and norms repeated far apart.
  const std::vector<uint32_t> few = {0,           0x80000000u, 0x7fc00001u, 0x3f000000u,
                                     0x3f000000u, 0x3eaaaaabu, 0,           0x3f000000u};
  const Segment::FieldNorms n = readBack(few);
  EXPECT_EQ(n.table.size(), 5u);
  EXPECT_TRUE(n.direct.empty());
  // 65,536 distinct norms still take codes; one more, the norms themselves.
  for (const size_t distinct : {size_t{65536}, size_t{65537}}) {
    std::vector<uint32_t> bits(distinct + 1000);
    for (size_t d = 0; d < bits.size(); ++d)
      bits[d] = std::bit_cast<uint32_t>(1.0f) + static_cast<uint32_t>((d * 7919) % distinct);
    const Segment::FieldNorms m = readBack(bits);
    EXPECT_EQ(m.codes.empty(), distinct > 65536) << distinct;
  }
}

TEST(SegmentBuilder, SetDocumentsTakesOnlyIDsTheSegmentCanHold) {
  struct Case {
    const char* name;
    std::string ids;
    std::vector<uint32_t> ends;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"in byte order", "/c/1/c/10/c/2", {4, 9, 13}, true},
      {"none", "", {}, true},
      {"an empty ID", "ab", {1, 1, 2}, false},
      {"a 0xff byte", "a\xff", {2}, false},
      {"out of order", "ba", {1, 2}, false},
      {"twice", "aa", {1, 2}, false},
      {"an end past the bytes", "ab", {1, 3}, false},
      {"bytes past the last end", "abc", {1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentBuilder b;
    std::string ids = c.ids;
    std::vector<uint32_t> ends = c.ends;
    EXPECT_EQ(b.SetDocuments(std::move(ids), std::move(ends)).ok(), c.ok);
    if (!c.ok) {
      // Refused, they stay the caller's.
      EXPECT_EQ(ids, c.ids);
      EXPECT_EQ(ends, c.ends);
      continue;
    }
    auto seg = b.Finish();
    ASSERT_TRUE(seg);
    ASSERT_EQ((*seg)->DocCount(), c.ends.size());
    for (uint32_t n = 0; n < c.ends.size(); ++n) {
      const uint32_t begin = n == 0 ? 0 : c.ends[n - 1];
      EXPECT_EQ((*seg)->DocID(n), c.ids.substr(begin, c.ends[n] - begin));
    }
  }
  SegmentBuilder b;
  ASSERT_TRUE(b.AddDocument("a").ok());
  EXPECT_FALSE(b.SetDocuments("b", {1}).ok());
}

}  // namespace
}  // namespace trovel::index::upsidedown
