/*
 * Drives the index writer and its readers, and checks both what readers return and the raw rows
 * left in the store. The fixture's tests work on a fresh index without an analysis queue and on
 * small texts split at spaces, so counts, norms and offsets can be worked out by hand. The
 * concurrency and bulk tests feed a second index, the model, one document at a time and compare
 * the row dumps of the two. Stores are found by name, so registerOnce has to run before an index
 * is opened.
 */
#include "trovel/index/upsidedown/upside_down.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "trovel/analysis/space_tokenizer_testing.h"
#include "trovel/document/document.h"
#include "trovel/index/store/gtreap/store.h"
#include "trovel/index/upsidedown/index_reader.h"
#include "trovel/registry/registry.h"

namespace trovel::index::upsidedown {
namespace {

using document::Document;
using testing::ElementsAre;
using testing::Pair;

using analysis::testing::SpaceTokenizer;

// No character or token filters: terms are the words as written, case included, so "Hello" stays
// "Hello". One analyzer is shared by all the fields the tests make.
std::shared_ptr<const analysis::Analyzer> spaceAnalyzer() {
  static auto a = std::make_shared<const analysis::Analyzer>(
      std::vector<std::shared_ptr<const analysis::CharFilter>>{},
      std::make_shared<const SpaceTokenizer>(),
      std::vector<std::shared_ptr<const analysis::TokenFilter>>{});
  return a;
}

// A store that hands out one shared gtreap store, so a second index can open what a first one
// wrote.
class SharedStore final : public store::KVStore {
 public:
  // Borrows the store, which must stay alive for as long as an index uses this wrapper.
  explicit SharedStore(store::KVStore* s) : s_(s) {}
  // Does nothing, so an index that closes its store leaves the backing store open for the next
  // index.
  Result<void> Close() override { return {}; }
  Result<std::unique_ptr<store::KVReader>> Reader() override { return s_->Reader(); }
  Result<std::unique_ptr<store::KVWriter>> Writer() override { return s_->Writer(); }

 private:
  store::KVStore* s_;
};

// Owns the store behind "shared_test". A test must fill it before opening an index of that type,
// since the factory wraps whatever pointer is here at that moment, and empties it when done.
std::unique_ptr<store::KVStore>& sharedBacking() {
  static std::unique_ptr<store::KVStore> s;
  return s;
}

// Register is to be called once, yet each test may be the first to run in its process, so they all
// come through here and the once_flag lets one call do the work.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    store::gtreap::Register();
    Register();
    // The merge operator and settings offered by the index are ignored: the backing store was
    // already created with its own.
    registry::RegisterKVStore("shared_test", [](const store::MergeOperator*, const ConfigMap&) {
      return Result<std::unique_ptr<store::KVStore>>(
          std::make_unique<SharedStore>(sharedBacking().get()));
    });
  });
}

// One text field of a test document. The options are bits: 1 indexed, 2 stored, 4 term vectors, so
// 7 asks for all three and 5 for an indexed field with vectors that is not stored.
struct FieldSpec {
  std::string name;
  std::string text;
  int options = 3;  // indexed and stored
  std::vector<uint64_t> arrayPositions = {};
};

// A name may occur more than once in `fields`; each entry becomes a field of its own, added in the
// given order. With `withAll`, the composite "_all" gathers the other fields except "_id"; its
// options, 5, leave it out of the stored rows.
std::unique_ptr<Document> makeDoc(const std::string& id, const std::vector<FieldSpec>& fields,
                                  bool withAll = false) {
  auto d = std::make_unique<Document>(id);
  for (const FieldSpec& f : fields)
    d->AddField(document::NewTextFieldCustom(
        f.name, f.arrayPositions, f.text, document::IndexingOptions(f.options), spaceAnalyzer()));
  if (withAll)
    d->AddField(document::NewCompositeFieldWithIndexingOptions("_all", true, {}, {"_id"},
                                                               document::IndexingOptions(5)));
  return d;
}

class IndexTest : public testing::Test {
 protected:
  void SetUp() override {
    registerOnce();
    auto idx = NewUpsideDownCouch("gtreap", ConfigMap{{"path", ""}}, nullptr);
    ASSERT_TRUE(idx);
    // Ownership moves from the interface pointer to one of the concrete type, since the tests need
    // RowReader, DocCount and stats, which the interface pointer does not give them.
    index_.reset(static_cast<UpsideDownCouch*>(idx->release()));
    ASSERT_TRUE(index_->Open().ok());
  }

  // A failed ASSERT here leaves only this helper, not the test that called it; the failure is
  // still recorded.
  void update(const std::string& id, const std::vector<FieldSpec>& fields, bool withAll = false) {
    auto d = makeDoc(id, fields, withAll);
    Status st = index_->Update(*d);
    ASSERT_TRUE(st.ok()) << st;
  }

  // The reader is a snapshot: later updates do not show in it. The caller closes it before the
  // fixture destroys the index.
  std::unique_ptr<index::IndexReader> reader() {
    auto r = index_->Reader();
    EXPECT_TRUE(r);
    return std::move(*r);
  }

  // Every row of the store, key to value.
  std::map<std::string, std::string> rows() {
    // RowReader and not Reader, because after a bulk load some rows exist only in the segment
    // until this call writes them to the store.
    auto rr = index_->RowReader();
    EXPECT_TRUE(rr);
    std::unique_ptr<upsidedown::IndexReader> r = std::move(*rr);
    auto& kvr = r->kvreader();
    std::map<std::string, std::string> out;
    auto it = kvr.RangeIterator(std::nullopt, std::nullopt);
    for (; it->Valid(); it->Next()) out.emplace(it->Key(), it->Value());
    EXPECT_TRUE(it->Close());
    EXPECT_TRUE(r->Close());
    return out;
  }

  // Nullopt means there is no dictionary row, which differs from 0, a row kept for a term that no
  // document holds any longer. The key does not depend on the count, so the 0 passed to
  // DictionaryRow serves for any count.
  std::optional<uint64_t> dictCount(uint16_t field, std::string_view term) {
    auto all = rows();
    auto it = all.find(DictionaryRow(std::string(term), field, 0).Key());
    if (it == all.end())
      return std::nullopt;
    return *dictionaryRowParseV(it->second);
  }

  // Reads the postings to their end and returns the IDs in the order the reader gives them. An
  // empty result `p` is an error and fails the test; a null pointer inside it is the normal end.
  std::vector<std::string> postings(index::IndexReader& r, std::string_view term,
                                    std::string_view field) {
    auto tfr = r.TermFieldReader(term, field, true, true, false);
    EXPECT_TRUE(tfr);
    std::vector<std::string> ids;
    TermFieldDoc d;
    for (;;) {
      d.Reset();
      auto p = (*tfr)->Next(&d);
      EXPECT_TRUE(p);
      if (!p || *p == nullptr)
        break;
      ids.push_back(d.ID);
    }
    EXPECT_TRUE((*tfr)->Close());
    return ids;
  }

  std::unique_ptr<UpsideDownCouch> index_;
};

TEST_F(IndexTest, OpenOnFreshStoreLeavesOnlyTheVersionRow) {
  // One byte holding 7, the version Open accepts. No field, dictionary or other row may remain
  // from opening.
  EXPECT_THAT(rows(), ElementsAre(Pair("v", std::string(1, '\x07'))));
}

TEST_F(IndexTest, OpenFailures) {
  // The first index fails at the lookup of the store's name. The second finds gtreap, whose own
  // error for a missing "path" comes through unchanged; this is why the other tests pass a "path"
  // even though it is empty.
  UpsideDownCouch bad("no_such_store", ConfigMap::object(), nullptr);
  EXPECT_EQ(bad.Open().message(), "unknown storage type");
  UpsideDownCouch noPath("gtreap", ConfigMap::object(), nullptr);
  EXPECT_EQ(noPath.Open().message(), "must specify path");
}

TEST_F(IndexTest, DictionaryCountsFollowAddsReindexAndRemoval) {
  update("d1", {{"f", "cat"}});
  EXPECT_EQ(dictCount(0, "cat"), 1u);
  update("d2", {{"f", "cat"}});
  EXPECT_EQ(dictCount(0, "cat"), 2u);
  // Indexing the same text again must not count d1 twice: the count and the number of documents
  // both stay at 2.
  update("d1", {{"f", "cat"}});
  EXPECT_EQ(dictCount(0, "cat"), 2u);
  EXPECT_EQ(index_->DocCount(), 2u);

  // Replacing "cat" by "dog" in d1 takes one from the old term (2 to 1), adds one to the new (0 to
  // 1) and deletes the old posting. The frequency and norm given to TermFrequencyRow below are 0
  // because its key does not contain them.
  update("d1", {{"f", "dog"}});
  EXPECT_EQ(dictCount(0, "cat"), 1u);
  EXPECT_EQ(dictCount(0, "dog"), 1u);
  EXPECT_EQ(rows().count(TermFrequencyRow("cat", 0, "d1", 0, 0).Key()), 0u);
  update("d2", {{"f", "dog"}});
  EXPECT_EQ(dictCount(0, "cat"), 0u);  // a count at 0 stays as a row
  EXPECT_EQ(dictCount(0, "dog"), 2u);
  EXPECT_EQ(index_->DocCount(), 2u);
  auto r = reader();
  // A dictionary row at 0 must read like a term without postings: count 0, and the end at the
  // first Next.
  auto tfr = r->TermFieldReader("cat", "f", true, true, false);
  ASSERT_TRUE(tfr);
  EXPECT_EQ((*tfr)->Count(), 0u);
  EXPECT_EQ(*(*tfr)->Next(nullptr), nullptr);
  EXPECT_TRUE((*tfr)->Close());
  EXPECT_TRUE(r->Close());

  ConfigMap stats = index_->StatsMap();
  // Five calls of update were made, each with a three-letter text, hence 5 updates and 15 bytes:
  // text indexed again is counted again. Only the one TermFieldReader above counts as a term
  // searcher; the raw scans in rows() do not.
  EXPECT_EQ(stats["updates"], 5u);
  EXPECT_EQ(stats["errors"], 0u);
  EXPECT_EQ(stats["term_searchers_started"], 1u);
  EXPECT_EQ(stats["num_plain_text_bytes_indexed"], 15u);
  EXPECT_EQ(ConfigMap::parse(index_->stats().MarshalJSON()), stats);
}

TEST_F(IndexTest, RowsOfOneDocument) {
  // Field "a" twice (summed), "b" indexed only, "c" stored only.
  update("d1", {{"a", "x y"}, {"b", "x", 1}, {"a", "x"}, {"c", "kept", 2}});
  auto all = rows();
  std::vector<std::string> fieldRows, tfRows, storedRows;
  for (const auto& [k, v] : all) {
    // The first byte of a key tells the kind of row, so one scan in key order sorts the rows into
    // three lists.
    if (k[0] == 'f')
      fieldRows.push_back(NewFieldRowKV(k, v)->String());
    if (k[0] == 't')
      tfRows.push_back(NewTermFrequencyRowKV(k, v)->String());
    if (k[0] == 's')
      storedRows.push_back(NewStoredRowKV(k, v)->String());
  }
  EXPECT_THAT(fieldRows, ElementsAre("Field: 0 Name: a", "Field: 1 Name: b", "Field: 2 Name: c"));
  // Field "a" holds three tokens over its two values, so its norm is 1/sqrt(3) = 0.577350, and "x"
  // occurs 1 + 1 = 2 times. "b" has one token and norm 1. "c" is stored only and has no posting,
  // though it still gets a field number. Rows sort by field number first, then by term.
  EXPECT_THAT(
      tfRows,
      ElementsAre("Term: `x` Field: 0 DocId: `d1` Frequency: 2 Norm: 0.577350 Vectors: []",
                  "Term: `y` Field: 0 DocId: `d1` Frequency: 1 Norm: 0.577350 Vectors: []",
                  "Term: `x` Field: 1 DocId: `d1` Frequency: 1 Norm: 1.000000 Vectors: []"));
  // Values of one field share a key unless array positions tell them apart: the last one stays.
  EXPECT_THAT(storedRows,
              ElementsAre("Document: d1 Field 0, Array Positions: [], Type: t Value: x",
                          "Document: d1 Field 2, Array Positions: [], Type: t Value: kept"));
  // A second document with known fields adds no field rows.
  update("d2", {{"a", "z"}});
  size_t n = 0;
  for (const auto& [k, v] : rows()) n += k[0] == 'f';
  EXPECT_EQ(n, 3u);
}

TEST(UpsideDownMerge, Counts) {
  upsideDownMerge mo;
  // Builds an operand: the delta in 8 bytes, lowest first, followed by two zero bytes, since a
  // merge reads only the start. For -3 the bytes are fd and then seven times ff.
  const auto op = [](int64_t d) {
    std::string s(10, '\0');
    uint64_t u = static_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i, u >>= 8) s[static_cast<size_t>(i)] = static_cast<char>(u & 0xff);
    return s;
  };
  const std::string key = DictionaryRow("cat", 1, 0).Key();
  const std::string two = DictionaryRow("cat", 1, 2).Value();
  EXPECT_EQ(mo.FullMerge(key, two, {op(-3)}), DictionaryRow("cat", 1, 0).Value());
  EXPECT_EQ(mo.FullMerge(key, two, {op(-2), op(5)}), DictionaryRow("cat", 1, 5).Value());
  EXPECT_EQ(mo.FullMerge(key, std::nullopt, {op(1)}), DictionaryRow("cat", 1, 1).Value());
  // The smallest delta has no positive counterpart in 64 signed bits, so a merge that negated it
  // as a signed number would overflow. The count must simply end at 0.
  EXPECT_EQ(mo.FullMerge(key, two, {op(INT64_MIN)}), DictionaryRow("cat", 1, 0).Value());
  // Three inputs that cannot be read: a key too short for a dictionary row, an existing value that
  // does not decode, and an operand of 5 bytes where 8 are needed. Each makes the merge fail with
  // nullopt instead of inventing a count.
  EXPECT_EQ(mo.FullMerge("d\x01", two, {op(1)}), std::nullopt);
  EXPECT_EQ(mo.FullMerge(key, std::string("\x80"), {op(1)}), std::nullopt);
  EXPECT_EQ(mo.FullMerge(key, two, {"short"}), std::nullopt);
  // A partial merge adds deltas without knowing the count: -3 + 5 = 2. Applied to an existing 2,
  // that gives 4.
  auto sum = mo.PartialMerge(key, op(-3), op(5));
  ASSERT_TRUE(sum);
  EXPECT_EQ(mo.FullMerge(key, two, {*sum}), DictionaryRow("cat", 1, 4).Value());
  EXPECT_EQ(mo.Name(), "upsideDownMerge");
}

TEST_F(IndexTest, PostingsComeInIdByteOrderAndAdvanceSeeks) {
  // Added out of order on purpose. IDs compare as bytes, not as numbers, so "d10" belongs between
  // "d1" and "d2".
  for (const char* id : {"d2", "d10", "d3", "d1"}) update(id, {{"f", "cat"}});
  update("d5", {{"f", "cats"}});  // a longer term never leaks into "cat"
  auto r = reader();
  EXPECT_THAT(postings(*r, "cat", "f"), ElementsAre("d1", "d10", "d2", "d3"));
  EXPECT_THAT(postings(*r, "cat", "nofield"), ElementsAre());
  EXPECT_THAT(postings(*r, "bird", "f"), ElementsAre());

  auto tfr = r->TermFieldReader("cat", "f", true, true, false);
  ASSERT_TRUE(tfr);
  EXPECT_EQ((*tfr)->Count(), 4u);
  TermFieldDoc d;
  // Advance goes to the first ID not below its argument: "d10" < "d11" < "d2", so it lands on d2.
  auto p = (*tfr)->Advance("d11", &d);
  ASSERT_TRUE(p && *p == &d);
  EXPECT_EQ(d.ID, "d2");
  EXPECT_EQ(d.Freq, 1u);
  EXPECT_EQ(d.Norm, 1.0);
  d.Reset();
  p = (*tfr)->Next(&d);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(d.ID, "d3");
  EXPECT_EQ(*(*tfr)->Next(&d), nullptr);
  // Past the last posting Advance reports the end; d5 exists but holds only "cats". The next call
  // goes back to the start with "", and with a null argument the reader supplies the TermFieldDoc
  // itself.
  EXPECT_EQ(*(*tfr)->Advance("d4", nullptr), nullptr);
  p = (*tfr)->Advance("", nullptr);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->ID, "d1");
  EXPECT_TRUE((*tfr)->Close());
  // Closing a second time must succeed too.
  EXPECT_TRUE((*tfr)->Close());
  EXPECT_TRUE(r->Close());
}

TEST_F(IndexTest, TermVectorsNameTheirSourceField) {
  update("d1", {{"title", "cat dog", 7}, {"body", "dog", 7}}, /*withAll=*/true);
  auto r = reader();
  auto tfr = r->TermFieldReader("dog", "_all", true, true, true);
  ASSERT_TRUE(tfr);
  TermFieldDoc d;
  auto p = (*tfr)->Next(&d);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(d.Freq, 2u);
  // "_all" holds three tokens, "cat", "dog" and "dog". The norm is kept as a 32-bit float, so the
  // expected value is rounded to float before it is compared as a double.
  EXPECT_EQ(d.Norm, static_cast<double>(static_cast<float>(1 / std::sqrt(3.0))));
  // The vectors name the field a token came from, not "_all", and keep the position and byte
  // offsets of that field: "dog" is token 2, bytes 4 to 7, of "cat dog", and token 1, bytes 0 to
  // 3, of the body.
  EXPECT_THAT(d.Vectors, ElementsAre(TermFieldVector{"title", {}, 2, 4, 7},
                                     TermFieldVector{"body", {}, 1, 0, 3}));
  EXPECT_TRUE((*tfr)->Close());

  std::vector<std::pair<std::string, std::string>> seen;
  // Terms of the title are left out because it was not asked for, and the unknown field "nope" is
  // passed over without an error.
  ASSERT_TRUE(r->DocumentVisitFieldTerms(
                   "d1", {"body", "nope"},
                   [&](std::string_view f, std::string_view t) { seen.emplace_back(f, t); })
                  .ok());
  EXPECT_THAT(seen, ElementsAre(Pair("body", "dog")));
  auto dv = r->DocValueReader({"title"});
  ASSERT_TRUE(dv);
  seen.clear();
  ASSERT_TRUE((*dv)
                  ->VisitDocValues("d1", [&](std::string_view f,
                                             std::string_view t) { seen.emplace_back(f, t); })
                  .ok());
  // The terms of one document come in no set order, so they are sorted before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen, ElementsAre(Pair("title", "cat"), Pair("title", "dog")));
  EXPECT_TRUE(r->Close());
}

TEST_F(IndexTest, DocIDReaders) {
  for (const char* id : {"c", "a", "b"}) update(id, {{"f", "x"}});
  auto r = reader();
  const auto drain = [](index::DocIDReader& dr) {
    std::vector<std::string> out;
    for (;;) {
      auto id = dr.Next();
      EXPECT_TRUE(id);
      if (!id || !*id)
        break;
      out.push_back(**id);
    }
    return out;
  };
  auto all = r->DocIDReaderAll();
  ASSERT_TRUE(all);
  EXPECT_THAT(drain(**all), ElementsAre("a", "b", "c"));
  // The wanted IDs may be unsorted, repeated or unknown: "b", "a", "a", "zz" yields each existing
  // ID once, in byte order.
  auto only = r->DocIDReaderOnly({"b", "a", "a", "zz"});
  ASSERT_TRUE(only);
  EXPECT_THAT(drain(**only), ElementsAre("a", "b"));
  auto none = r->DocIDReaderOnly({});
  EXPECT_THAT(drain(**none), ElementsAre());
  // Two missing IDs in a row between existing ones must be skipped without ending the list early.
  auto gaps = r->DocIDReaderOnly({"a", "aa", "ab", "c"});
  EXPECT_THAT(drain(**gaps), ElementsAre("a", "c"));
  auto adv = r->DocIDReaderOnly({"a", "b", "c"});
  // "aa" is not a document, so Advance moves on to "b", and Next continues from there with "c".
  // The reader of all IDs, already drained above, can still be moved back to "b".
  EXPECT_EQ(**(*adv)->Advance("aa"), "b");
  EXPECT_EQ(**(*adv)->Next(), "c");
  EXPECT_EQ(**(*all)->Advance("b"), "b");
  EXPECT_EQ(r->InternalID("b")->value(), "b");
  EXPECT_FALSE(r->InternalID("q")->has_value());
  EXPECT_EQ(*r->ExternalID("b"), "b");
  for (auto* dr : {all->get(), only->get(), none->get(), gaps->get(), adv->get()})
    EXPECT_TRUE(dr->Close());
  EXPECT_TRUE(r->Close());
}

TEST_F(IndexTest, FieldDictionaries) {
  update("d1", {{"f", "cat car dog"}});
  update("d2", {{"f", "cat"}});
  auto r = reader();
  const auto drain = [](index::FieldDict& fd) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (;;) {
      auto e = fd.Next();
      EXPECT_TRUE(e);
      if (!e || !*e)
        break;
      out.emplace_back((*e)->Term, (*e)->Count);
    }
    return out;
  };
  EXPECT_THAT(drain(**r->FieldDictPrefix("f", "ca")), ElementsAre(Pair("car", 1), Pair("cat", 2)));
  EXPECT_THAT(drain(**r->FieldDict("f")),
              ElementsAre(Pair("car", 1), Pair("cat", 2), Pair("dog", 1)));
  // The end bound takes in terms that begin with it: "dog" sorts after "d" and is returned all the
  // same.
  EXPECT_THAT(drain(**r->FieldDictRange("f", "cat", "d")),
              ElementsAre(Pair("cat", 2), Pair("dog", 1)));
  EXPECT_THAT(drain(**r->FieldDict("nofield")), ElementsAre());

  // Seek lands on the first term not below its argument, kept within the dictionary's bounds,
  // and may go back; Next continues after the term it returned.
  struct SeekCase {
    std::string_view to;
    std::optional<std::string> term;
  };
  // The cases run in turn on one dictionary, so their order matters: "zzz" runs off the end and
  // "a" must then come back to "car". Seeking "" or "a" stops at the first term with the prefix,
  // not before it.
  const SeekCase kSeeks[] = {
      {"cas", "cat"}, {"", "car"}, {"cat", "cat"}, {"zzz", std::nullopt}, {"a", "car"}};
  auto prefixed = r->FieldDictPrefix("f", "ca");
  ASSERT_TRUE(prefixed);
  for (const SeekCase& c : kSeeks) {
    SCOPED_TRACE(c.to);
    auto e = (*prefixed)->Seek(c.to);
    ASSERT_TRUE(e);
    if (!c.term) {
      EXPECT_EQ(*e, nullptr);
      continue;
    }
    ASSERT_NE(*e, nullptr);
    EXPECT_EQ((*e)->Term, *c.term);
  }
  // The last seek returned "car", so only "cat" is left; "dog" lies outside the prefix.
  EXPECT_THAT(drain(**prefixed), ElementsAre(Pair("cat", 2)));
  auto whole = r->FieldDict("f");
  EXPECT_EQ((*(*whole)->Seek("cb"))->Term, "dog");
  EXPECT_EQ(*(*whole)->Next(), nullptr);
  EXPECT_EQ(*(*r->FieldDict("nofield"))->Seek("a"), nullptr);
  for (auto* fd : {prefixed->get(), whole->get()}) EXPECT_TRUE(fd->Close());
  EXPECT_TRUE(r->Close());
}

TEST_F(IndexTest, StoredDocumentsAndSnapshots) {
  update("d1", {{"f", "Hello world"}, {"g", "unstored", 1}});
  update("d2", {{"g", "nothing stored", 1}});
  ASSERT_TRUE(index_->SetInternal("k", "v").ok());
  auto r = reader();
  auto d = r->Document("d1");
  ASSERT_TRUE(d && *d);
  ASSERT_EQ((*d)->Fields.size(), 1u);
  EXPECT_EQ((*d)->Fields[0]->Name(), "f");
  EXPECT_EQ((*d)->Fields[0]->Value(), "Hello world");
  // The field was written with options 3 and comes back with 9: a loaded field does not carry the
  // options it was indexed with.
  EXPECT_EQ((*d)->Fields[0]->Options().bits(), 9);
  // A document without stored fields comes back empty, while an unknown ID gives a null document.
  // Callers tell the two apart by the pointer.
  auto empty = r->Document("d2");
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->Fields.empty());
  auto missing = r->Document("nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, nullptr);
  EXPECT_EQ(r->GetInternal("k")->value(), "v");
  EXPECT_THAT(*r->Fields(), ElementsAre("f", "g"));

  // Written after `r` was made, so `r` must go on seeing two documents and one posting for
  // "world", while the new reader `r2` sees d3 as well.
  update("d3", {{"f", "world"}});
  EXPECT_EQ(*r->DocCount(), 2u);
  EXPECT_THAT(postings(*r, "world", "f"), ElementsAre("d1"));
  auto r2 = reader();
  EXPECT_EQ(*r2->DocCount(), 3u);
  EXPECT_THAT(postings(*r2, "world", "f"), ElementsAre("d1", "d3"));
  EXPECT_TRUE(r->Close());
  EXPECT_TRUE(r2->Close());
}

TEST(UpsideDownCouchOpen, ExistingStoreLoadsFieldsAndCountAndChecksVersion) {
  registerOnce();
  // Static, so the operator handed to the store stays valid even if a failed ASSERT leaves the
  // test while sharedBacking still holds that store.
  static const upsideDownMerge mo;
  auto backing = store::gtreap::New(&mo, ConfigMap{{"path", ""}});
  ASSERT_TRUE(backing);
  sharedBacking() = std::move(*backing);
  {
    UpsideDownCouch first("shared_test", ConfigMap::object(), nullptr);
    ASSERT_TRUE(first.Open().ok());
    for (const char* id : {"a", "b"}) {
      auto d = makeDoc(id, {{"x", "one"}, {"y", "two"}});
      ASSERT_TRUE(first.Update(*d).ok());
    }
  }
  UpsideDownCouch second("shared_test", ConfigMap::object(), nullptr);
  ASSERT_TRUE(second.Open().ok());
  // The second index has indexed nothing yet: the count and the names are read from the store when
  // it opens. Fields "x" and "y" have the numbers 0 and 1, so the new field "z" below must get 2
  // and not reuse a number.
  EXPECT_EQ(second.DocCount(), 2u);
  EXPECT_EQ(second.fieldCache().FieldIndexed(1), "y");
  auto d = makeDoc("c", {{"z", "three"}});
  ASSERT_TRUE(second.Update(*d).ok());
  EXPECT_EQ(second.fieldCache().FieldIndexed(2), "z");

  // Writes version 6 over the version row directly in the backing store, past the indexes, so that
  // the next Open meets a store it must refuse.
  auto w = sharedBacking()->Writer();
  auto b = (*w)->NewBatch();
  b->Set("v", std::string(1, '\x06'));
  ASSERT_TRUE((*w)->ExecuteBatch(*b).ok());
  UpsideDownCouch old("shared_test", ConfigMap::object(), nullptr);
  EXPECT_EQ(old.Open().message(), "incompatible version, 7 is supported");
  sharedBacking().reset();
}

// Many writers over overlapping IDs and readers checking each snapshot: every dictionary count
// equals the postings of its snapshot, and the end state equals one-by-one indexing of each
// document's last version.
TEST(UpsideDownCouchConcurrency, UpdatesAndReadersAgree) {
  registerOnce();
  // Declared before idx, which borrows it, so that the queue is destroyed after the index.
  AnalysisQueue queue(4);
  UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, &queue);
  ASSERT_TRUE(idx.Open().ok());
  const std::vector<std::string> words = {"cat", "dog", "owl", "eel", "yak"};
  constexpr int kWriters = 6;
  constexpr int kUpdates = 150;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Seeding with the thread's number gives each writer the same sequence of updates on each
      // run; only the way the threads interleave varies.
      std::mt19937 rng(static_cast<unsigned>(w));
      for (int i = 0; i < kUpdates; ++i) {
        // Half the IDs are shared by every writer, half are the writer's own.
        const std::string id =
            (i % 2) ? fmt::format("s{}", rng() % 8) : fmt::format("w{}-{}", w, rng() % 20);
        std::string text;
        for (const std::string& word : words) {
          // Each word is in or out with equal chance, so about one text in 32 is empty, and
          // updates of one ID keep adding and dropping terms.
          if (rng() % 2)
            text += word + " ";
        }
        auto d = makeDoc(id, {{"f", text}}, true);
        if (!idx.Update(*d).ok())
          failures.fetch_add(1);
      }
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto rd = idx.Reader();
        if (!rd) {
          failures.fetch_add(1);
          continue;
        }
        for (const std::string& word : words) {
          auto tfr = (*rd)->TermFieldReader(word, "_all", true, true, false);
          if (!tfr) {
            failures.fetch_add(1);
            continue;
          }
          uint64_t n = 0;
          TermFieldDoc d;
          for (;;) {
            d.Reset();
            auto p = (*tfr)->Next(&d);
            if (!p || !*p)
              break;
            ++n;
          }
          // Count comes from the dictionary while n counts the posting rows. They agree in each
          // snapshot only if an update applies its postings and its counts in one batch.
          if (n != (*tfr)->Count())
            failures.fetch_add(1);
          (void)(*tfr)->Close();
        }
        (void)(*rd)->Close();
      }
    });
  }
  // The writers are joined first and `stop` is set afterwards, so readers keep checking snapshots
  // for as long as updates run.
  for (auto& t : writers) t.join();
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);

  // Replay the last stored version of each document into a fresh index, one by one.
  UpsideDownCouch model("gtreap", ConfigMap{{"path", ""}}, nullptr);
  ASSERT_TRUE(model.Open().ok());
  auto rd = idx.Reader();
  ASSERT_TRUE(rd);
  auto ids = (*rd)->DocIDReaderAll();
  for (;;) {
    auto id = (*ids)->Next();
    ASSERT_TRUE(id);
    if (!*id)
      break;
    auto doc = (*rd)->Document(**id);
    ASSERT_TRUE(doc && *doc);
    // "f" is the only stored field, as "_all" is indexed but not stored, so Fields[0] is the text
    // of the last update. Even an empty text must have been stored for this to work.
    auto again = makeDoc(**id, {{"f", std::string((*doc)->Fields[0]->Value())}}, true);
    ASSERT_TRUE(model.Update(*again).ok());
  }
  (void)(*ids)->Close();
  EXPECT_EQ(*(*rd)->DocCount(), model.DocCount());

  // Dumps the rows in a form two indexes can share: back index rows are decoded, their terms
  // sorted and encoded again.
  const auto dump = [](UpsideDownCouch& i) {
    auto r = i.RowReader();
    auto& kvr = (*r)->kvreader();
    std::map<std::string, std::string> out;
    auto it = kvr.RangeIterator(std::nullopt, std::nullopt);
    for (; it->Valid(); it->Next()) {
      std::string v(it->Value());
      if (it->Key()[0] == 'b') {
        // Terms of an entry come in hash order: compare them sorted.
        auto row = NewBackIndexRowKV(it->Key(), v);
        for (auto& e : row->termsEntries) std::sort(e.Terms.begin(), e.Terms.end());
        v = row->Value();
      }
      out.emplace(it->Key(), v);
    }
    (void)it->Close();
    (void)(*r)->Close();
    return out;
  };
  // Raw rows can be compared because each document names "f" before "_all", so both indexes number
  // the fields alike.
  const auto got = dump(idx);
  auto want = dump(model);
  // Terms that every document lost keep a dictionary row at 0 in the concurrent index only.
  for (const auto& [k, v] : got) {
    // Only rows whose count is 0 are added to the expected ones. A row with a count above 0 that
    // the model lacks still makes the comparison fail.
    if (k[0] == 'd' && !want.count(k) && *dictionaryRowParseV(v) == 0)
      want.emplace(k, v);
  }
  EXPECT_EQ(got, want);
  (void)(*rd)->Close();
  queue.Close();
}

// Every row of an index, key to value.
std::map<std::string, std::string> allRows(UpsideDownCouch& i) {
  // Back index rows are kept as they are, without sorting their terms, so the bulk tests compare
  // values byte for byte.
  auto r = i.RowReader();
  EXPECT_TRUE(r);
  auto& kvr = (*r)->kvreader();
  std::map<std::string, std::string> out;
  auto it = kvr.RangeIterator(std::nullopt, std::nullopt);
  for (; it->Valid(); it->Next()) out.emplace(it->Key(), it->Value());
  (void)it->Close();
  (void)(*r)->Close();
  return out;
}

// A bulk load leaves exactly the rows of Update in turn: IDs repeated within a chunk and across
// chunks (a later text replaces an earlier one, dropped terms keep their dictionary row at 0),
// documents that fail to be made, a load over an index that already holds documents, with the
// shared workers and without; and documents whose composite field's postings are another
// field's (the same words of one field, with term vectors), in every document or only some.
TEST(UpsideDownCouchBulk, SameRowsAsUpdateInTurn) {
  registerOnce();
  const std::vector<std::string> words = {"cat", "dog", "owl", "eel", "yak", "ant", "bee"};
  struct Item {
    std::string id;
    std::string text;
  };
  std::mt19937 rng(7);
  // The first `unique` items have distinct IDs, so a whole chunk of new documents goes in as
  // laid out by its worker.
  const auto items = [&](size_t n, int ids, size_t unique) {
    std::vector<Item> out;
    std::vector<int> order(static_cast<size_t>(ids));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t k = 0; k < n; ++k) {
      // `unique` must not exceed `ids`, or order[k] would run past the end. Later items draw an ID
      // at random and so repeat earlier ones.
      const int id = k < unique ? order[k] : static_cast<int>(rng() % static_cast<unsigned>(ids));
      Item it{fmt::format("d{}", id), ""};
      for (const std::string& w : words) {
        if (rng() % 3 == 0)
          it.text += w + " ";
      }
      if (rng() % 50 == 0)
        it.id.clear();  // the maker refuses it
      out.push_back(std::move(it));
    }
    return out;
  };
  const std::vector<Item> before = items(40, 30, 0);
  // The first 600 items use each of the 600 IDs once, apart from those cleared to be refused; the
  // other 300 repeat IDs. `before` uses d0 to d29, which the load therefore meets again. Both
  // lists draw from the same generator, so swapping these two lines changes the data.
  const std::vector<Item> load = items(900, 600, 600);

  // The fields of each shape's documents: two without term vectors; one without a name, with
  // them; one twice; an array of two, with them; and with them, "f" alone, "g" alone or both,
  // by the text's length.
  const auto fieldsOf = [](int shape, const Item& it) -> std::vector<FieldSpec> {
    switch (shape) {
      case 0:
        return {{"f", it.text}, {"g", "x " + it.text}};
      case 1:
        // With a single source field, "_all" has the same terms, frequencies and vectors as that
        // field: the case where one set of postings can stand for both.
        return {{"", it.text, 7}};
      case 2:
        // One field twice: two stored values of one key.
        return {{"f", it.text}, {"f", "x " + it.text}};
      case 3:
        // The two values of an array, whose term vectors keep their array positions.
        return {{"f", it.text, 7, {0}}, {"f", "x " + it.text, 7, {1}}};
      default:
        // Each word adds 4 bytes with its space, so the remainder is that of the word count: 0, 3
        // or 6 words give both fields, 1, 4 or 7 give "f" alone, 2 or 5 give "g" alone.
        switch (it.text.size() % 3) {
          case 0:
            return {{"f", it.text, 7}, {"g", it.text, 7}};
          case 1:
            return {{"f", it.text, 7}};
          default:
            return {{"g", it.text, 7}};
        }
    }
  };
  AnalysisQueue queue(4);
  for (int shape : {0, 1, 2, 3, 4}) {
    for (AnalysisQueue* q : {&queue, static_cast<AnalysisQueue*>(nullptr)}) {
      // Without earlier documents the load goes into a segment, and the rows compared at the end
      // are those written out from it. With them, the load meets back index rows already in the
      // store and has to replace their documents.
      for (bool prefilled : {false, true}) {
        SCOPED_TRACE(fmt::format("shape {} queue {} prefilled {}", shape, q != nullptr, prefilled));
        UpsideDownCouch model("gtreap", ConfigMap{{"path", ""}}, nullptr);
        UpsideDownCouch bulk("gtreap", ConfigMap{{"path", ""}}, q);
        ASSERT_TRUE(model.Open().ok());
        ASSERT_TRUE(bulk.Open().ok());
        const auto makeItem = [&](const Item& it) -> std::unique_ptr<Document> {
          return makeDoc(it.id, fieldsOf(shape, it), true);
        };
        if (prefilled) {
          for (const Item& it : before) {
            if (it.id.empty())
              continue;
            ASSERT_TRUE(model.Update(*makeItem(it)).ok());
            ASSERT_TRUE(bulk.Update(*makeItem(it)).ok());
          }
        }
        std::vector<bool> wantOk;
        for (const Item& it : load) {
          wantOk.push_back(!it.id.empty());
          // A refused item must leave no trace, so the model leaves it out altogether.
          if (!it.id.empty()) {
            ASSERT_TRUE(model.Update(*makeItem(it)).ok());
          }
        }
        // With a queue the maker runs on several workers at once, so it only reads `load` and
        // builds a document of its own.
        std::vector<Status> got = bulk.UpdateBulk(load.size(), [&](size_t k, Document& doc) {
          if (load[k].id.empty())
            return Status::Error("no id");
          doc = std::move(*makeItem(load[k]));
          return Status();
        });
        ASSERT_EQ(got.size(), load.size());
        for (size_t k = 0; k < load.size(); ++k) {
          // The statuses stand in the order of the list, whichever worker handled a document, and
          // a refused one keeps the maker's own message.
          EXPECT_EQ(got[k].ok(), wantOk[k]) << k;
          if (!wantOk[k]) {
            EXPECT_EQ(got[k].message(), "no id");
          }
        }
        EXPECT_EQ(bulk.DocCount(), model.DocCount());
        // Comparing inside EXPECT_TRUE keeps a failure short: EXPECT_EQ would print both maps,
        // which hold thousands of rows.
        EXPECT_TRUE(allRows(bulk) == allRows(model));
      }
    }
  }
  queue.Close();
}

// Fields are numbered in the order the documents name them, even when a later chunk's worker
// meets its new field while an earlier chunk, slow to make, has yet to name its own.
TEST(UpsideDownCouchBulk, FieldsAreNumberedInDocumentOrderWhicheverWorkerMeetsThemFirst) {
  registerOnce();
  const auto fieldsOf = [](size_t k) -> std::vector<FieldSpec> {
    // Positions 15 and 16 sit on either side of the first chunk boundary, which rests on chunks of
    // 16 documents; another chunk size would need other positions here. In document order "late"
    // comes first and must get the lower number.
    if (k == 15)
      return {{"a", "x"}, {"late", "y"}};  // the first chunk's last document
    if (k == 16)
      return {{"a", "x"}, {"early", "y"}};  // the second chunk's first
    return {{"a", "x"}};
  };
  AnalysisQueue queue(4);
  UpsideDownCouch model("gtreap", ConfigMap{{"path", ""}}, nullptr);
  UpsideDownCouch bulk("gtreap", ConfigMap{{"path", ""}}, &queue);
  ASSERT_TRUE(model.Open().ok());
  ASSERT_TRUE(bulk.Open().ok());
  constexpr size_t kDocs = 64;
  for (size_t k = 0; k < kDocs; ++k)
    ASSERT_TRUE(model.Update(*makeDoc(fmt::format("d{:02}", k), fieldsOf(k), true)).ok());
  std::vector<Status> got = bulk.UpdateBulk(kDocs, [&](size_t k, Document& doc) {
    // Making the first chunk takes at least 16 * 2 = 32 ms, time enough for another worker to
    // reach "early" first. If it did not wait, it would take the number due to "late", and the
    // field rows and the keys built on it would differ from the model's.
    if (k < 16)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    doc = std::move(*makeDoc(fmt::format("d{:02}", k), fieldsOf(k), true));
    return Status();
  });
  for (const Status& st : got) EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_TRUE(allRows(bulk) == allRows(model));
  queue.Close();
}

// A load whose segment cannot be built (a term over 64 KiB) writes the rows the segment would
// have stood for: the same rows as Update in turn, repeated IDs, stored values and a composite
// field's twin postings among them.
TEST(UpsideDownCouchBulk, ALoadWithoutItsSegmentWritesItsRows) {
  registerOnce();
  UpsideDownCouch model("gtreap", ConfigMap{{"path", ""}}, nullptr);
  UpsideDownCouch bulk("gtreap", ConfigMap{{"path", ""}}, nullptr);
  ASSERT_TRUE(model.Open().ok());
  ASSERT_TRUE(bulk.Open().ok());
  // 70000 bytes is above 64 KiB, which is 65536.
  const std::string huge(70000, 'w');
  const auto makeItem = [&](size_t k) {
    // Twelve items share nine IDs, so items 9 to 11 replace d0 to d2: d0 goes from "cat dog0 owl0"
    // to "cat dog1 owl2". The long term belongs to d3, which is not replaced, so it is still there
    // when the load ends.
    const std::string text = k == 3 ? "cat " + huge : fmt::format("cat dog{} owl{}", k % 4, k % 7);
    return makeDoc(fmt::format("d{}", k % 9), {{"", text, 7}}, true);
  };
  for (size_t k = 0; k < 12; ++k) ASSERT_TRUE(model.Update(*makeItem(k)).ok());
  std::vector<Status> got = bulk.UpdateBulk(12, [&](size_t k, Document& doc) {
    doc = std::move(*makeItem(k));
    return Status();
  });
  // Failing to build the segment is not an error of the load: each document still reports success,
  // and the rows alone must make up the whole index.
  for (const Status& st : got) EXPECT_TRUE(st.ok()) << st;
  EXPECT_EQ(bulk.DocCount(), model.DocCount());
  EXPECT_TRUE(allRows(bulk) == allRows(model));
}

}  // namespace
}  // namespace trovel::index::upsidedown
