/*
 * Checks the store by writing batches, taking a snapshot with reader() and comparing what it reads
 * with expected entries: small fixed cases first, then a std::map model under random batches, then
 * threads reading beside a writer. The GtreapStore tests run once per Layout: set() spreads the
 * same entries over a tree, a frozen table or both, and one expected result must hold for all
 * three. Batches a test writes itself through writer_ land on top of whatever set() left. A reader
 * shows only what was written before it was made, so the order of reader() and ExecuteBatch
 * matters throughout.
 */
#include "trovel/index/store/gtreap/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "trovel/index/store/emulated_batch.h"
#include "trovel/registry/registry.h"

namespace trovel::index::store::gtreap {
namespace {

using Model = std::map<std::string, std::string>;

// Accepts only a text that is a number from end to end. from_chars stops at the first byte that
// does not fit, so "4x" parses 4 but leaves ptr short of the end and is refused; an empty text or
// one beyond int64_t comes back as an error in ec.
std::optional<int64_t> parseInt(std::string_view s) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size())
    return std::nullopt;
  return v;
}

// Decimal counters: operands add to the value (absent counts as 0). A non-number operand makes
// FullMerge fail and PartialMerge refuse.
class AddOperator : public MergeOperator {
 public:
  // Starts from the existing value, or 0 when there is none, and adds the operands in order: "5"
  // with "2" and "3" gives "10". An existing value that is no number fails the merge as a bad
  // operand does, and that includes the empty value.
  std::optional<std::string> FullMerge(std::string_view, std::optional<std::string_view> existing,
                                       const std::vector<std::string>& operands) const override {
    int64_t sum = 0;
    if (existing) {
      std::optional<int64_t> v = parseInt(*existing);
      if (!v)
        return std::nullopt;
      sum = *v;
    }
    for (const std::string& o : operands) {
      std::optional<int64_t> v = parseInt(o);
      if (!v)
        return std::nullopt;
      sum += *v;
    }
    return std::to_string(sum);
  }
  // Addition is associative, so joining "2" and "3" into "5" early leads to the same FullMerge
  // result as passing both operands on.
  std::optional<std::string> PartialMerge(std::string_view, std::string_view left,
                                          std::string_view right) const override {
    std::optional<int64_t> l = parseInt(left);
    std::optional<int64_t> r = parseInt(right);
    if (!l || !r)
      return std::nullopt;
    return std::to_string(*l + *r);
  }
  std::string Name() const override { return "add"; }
};

// How the fixture lays out the entries it sets: all in the tree; all in a frozen table; or split
// between a frozen table and a tree over it that re-sets some keys and deletes frozen ones.
enum class Layout { kTree, kFrozen, kTreeOverFrozen };

// Gives the suffix of each parameterized test's name. GoogleTest wants these unique and made of
// letters, digits and underscores; the return after the switch is reached only by a value outside
// the enum.
std::string layoutName(const ::testing::TestParamInfo<Layout>& info) {
  switch (info.param) {
    case Layout::kTree:
      return "Tree";
    case Layout::kFrozen:
      return "Frozen";
    case Layout::kTreeOverFrozen:
      return "TreeOverFrozen";
  }
  return "?";
}

class GtreapStore : public ::testing::TestWithParam<Layout> {
 protected:
  // Makes a fresh store and writer for each test, so no entries carry over from one test or layout
  // to the next. The ASSERT before the move keeps a failed Result from being dereferenced.
  void SetUp() override {
    auto s = New(&mo_, ConfigMap{{"path", ""}});
    ASSERT_TRUE(s.ok()) << s.status();
    store_ = std::move(*s);
    auto w = store_->Writer();
    ASSERT_TRUE(w.ok());
    writer_ = std::move(*w);
  }

  std::unique_ptr<KVReader> reader() {
    auto r = store_->Reader();
    EXPECT_TRUE(r.ok());
    return std::move(*r);
  }

  // The cast relies on New having made a Store; it gives the tests access to Freeze.
  Store& gtreap() { return static_cast<Store&>(*store_); }

  // Sets the entries in the fixture's layout.
  void set(const Model& entries) {
    // These two layouts write one batch and differ only in the Freeze after it. As Freeze folds in
    // everything current, a second set() under kFrozen again leaves the whole store in one table.
    if (GetParam() != Layout::kTreeOverFrozen) {
      auto batch = writer_->NewBatch();
      for (const auto& [k, v] : entries) batch->Set(k, v);
      ASSERT_TRUE(writer_->ExecuteBatch(*batch).ok());
      if (GetParam() == Layout::kFrozen)
        gtreap().Freeze();
      return;
    }
    // Frozen: every other entry, and a ghost beside each entry. The tree over it: the other
    // entries, every fourth entry again, and tombstones for the ghosts.
    auto frozen = writer_->NewBatch();
    // Both batches are filled in one pass but run one after the other, with the freeze in between.
    auto over = writer_->NewBatch();
    int i = 0;
    // The position i picks the place: 0 is frozen as "stale" and set again in the tree, 1 and 3
    // are in the tree only, 2 is frozen only with its real value, and 4 starts over. A read that
    // prefers the table over the tree therefore shows "stale" or "ghost".
    for (const auto& [k, v] : entries) {
      // The ghost sorts just after its entry, so iterators meet tombstones between real keys. An
      // entry may equal an earlier entry's ghost only if the tree sets it too: "\xff\xff\x01" in
      // SeekStaysWithinBounds has index 8, so its Set follows the ghost's Delete in the same batch
      // and wins. At an index such as 2 or 6 the tombstone would hide it.
      const std::string ghost = k + '\x01';
      frozen->Set(ghost, "ghost");
      over->Delete(ghost);
      if (i % 2 == 0)
        frozen->Set(k, i % 4 == 0 ? "stale" : v);
      if (i % 2 == 1 || i % 4 == 0)
        over->Set(k, v);
      ++i;
    }
    ASSERT_TRUE(writer_->ExecuteBatch(*frozen).ok());
    // Must stand between the batches: frozen after the second one, everything would be folded into
    // the table and no tree would be left over it.
    gtreap().Freeze();
    ASSERT_TRUE(writer_->ExecuteBatch(*over).ok());
  }

  // Reads from the iterator's current position, not from its first entry, and leaves it past the
  // end. The keys are copied, so the result does not depend on the snapshot.
  static std::vector<std::string> keys(KVIterator& it) {
    std::vector<std::string> out;
    for (; it.Valid(); it.Next()) out.emplace_back(it.Key());
    return out;
  }

  // Walks the whole snapshot through Current, whose false ends the loop, where keys() uses Valid
  // and Key; between them both ways of reading an iterator are exercised.
  static Model entries(const KVReader& r) {
    Model out;
    auto it = r.RangeIterator(std::nullopt, std::nullopt);
    std::string_view k;
    std::string_view v;
    for (; it->Current(k, v); it->Next()) out.emplace(k, v);
    return out;
  }

  // The order of these members matters: they are destroyed in reverse, so the writer goes before
  // the store it is bound to, and the store before the merge operator it borrows.
  AddOperator mo_;
  std::unique_ptr<KVStore> store_;
  std::unique_ptr<KVWriter> writer_;
};

TEST(New, ChecksThePath) {
  struct Case {
    ConfigMap config;
    // Null means that New must succeed. The addresses stay good because the error functions return
    // references.
    const Status* err;
  };
  const Case kCases[] = {
      {ConfigMap{{"path", ""}}, nullptr},
      {ConfigMap::object(), &ErrMustSpecifyPath()},
      {ConfigMap(), &ErrMustSpecifyPath()},
      {ConfigMap{{"path", 7}}, &ErrMustSpecifyPath()},
      {ConfigMap{{"path", nullptr}}, &ErrMustSpecifyPath()},
      {ConfigMap{{"path", "/tmp/x"}}, &ErrInvalidArgument()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.config.dump());
    auto s = New(nullptr, c.config);
    if (c.err == nullptr) {
      EXPECT_TRUE(s.ok()) << s.status();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_TRUE(s.status().Is(*c.err));
    }
  }
  EXPECT_EQ(ErrMustSpecifyPath().message(), "must specify path");
  EXPECT_EQ(ErrInvalidArgument().message(), "invalid argument");
}

TEST(Register, MakesTheStoreByName) {
  Register();
  const registry::KVStoreConstructor* ctor = registry::KVStoreConstructorByName("gtreap");
  ASSERT_NE(ctor, nullptr);
  // A null merge operator is allowed here, as no batch merges.
  auto s = (*ctor)(nullptr, ConfigMap{{"path", ""}});
  ASSERT_TRUE(s.ok()) << s.status();
  EXPECT_TRUE((*s)->Close().ok());
}

TEST_P(GtreapStore, GetTellsAbsentFromEmpty) {
  set({{"empty", ""}, {"k", "v"}});
  auto r = reader();
  auto absent = r->Get("nope");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  // A key set to the empty value must come back as a present, empty string, while an absent key
  // gives nullopt.
  auto empty = r->Get("empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, std::optional<std::string>(""));
  // The answers come in the order the keys were asked for, not in key order, with a nullopt in the
  // place of the absent one.
  auto many = r->MultiGet({"k", "nope", "empty"});
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(*many, (std::vector<std::optional<std::string>>{"v", std::nullopt, ""}));
}

TEST_P(GtreapStore, ReaderIsASnapshot) {
  set({{"a", "1"}});
  // Taken before the batch runs, so it must go on reading "1" for "a" and never show "b".
  auto before = reader();
  auto batch = writer_->NewBatch();
  batch->Set("a", "2");
  batch->Set("b", "3");
  ASSERT_TRUE(writer_->ExecuteBatch(*batch).ok());
  auto after = reader();
  EXPECT_EQ(entries(*before), (Model{{"a", "1"}}));
  EXPECT_EQ(entries(*after), (Model{{"a", "2"}, {"b", "3"}}));
}

TEST_P(GtreapStore, OneBatchOrdersMergesBeforeOps) {
  set({{"gone", "x"}, {"count", "5"}});
  // The expected counts follow from the merges: "count" is 5 + 2 + 3 = 10, and "new", absent
  // before, is 0 + 7 = 7. For "m" the merge yields 4 first and the Set then replaces it, although
  // Set was called earlier.
  auto batch = writer_->NewBatch();
  batch->Set("t", "1");
  batch->Delete("t");  // set then delete: absent
  batch->Delete("gone");
  batch->Set("gone", "back");  // delete then set: present
  batch->Set("m", "set");
  batch->Merge("m", "4");  // merges run first, so the set wins
  batch->Merge("count", "2");
  batch->Merge("count", "3");
  batch->Merge("new", "7");
  ASSERT_TRUE(writer_->ExecuteBatch(*batch).ok());
  EXPECT_EQ(entries(*reader()),
            (Model{{"count", "10"}, {"gone", "back"}, {"m", "set"}, {"new", "7"}}));
}

TEST_P(GtreapStore, FailedMergeAppliesNoOp) {
  set({{"a", "1"}});
  // The Set is queued before the bad merge, yet must not show, since merges run first and "oops"
  // ends the batch there. With a single merged key no earlier merge can have been applied, so the
  // store must be exactly as before.
  auto batch = writer_->NewBatch();
  batch->Set("b", "2");
  batch->Merge("a", "oops");
  Status s = writer_->ExecuteBatch(*batch);
  EXPECT_TRUE(s.Is(ErrMergeOperatorFailure()));
  EXPECT_EQ(s.message(), "merge operator returned failure");
  EXPECT_EQ(entries(*reader()), (Model{{"a", "1"}}));
}

TEST_P(GtreapStore, RejectsForeignBatches) {
  // A valid KVBatch of another type. Its operations do nothing, as the store has to refuse it by
  // type alone.
  class OtherBatch : public KVBatch {
   public:
    void Set(std::string_view, std::string_view) override {}
    void Delete(std::string_view) override {}
    void Merge(std::string_view, std::string_view) override {}
    void Reset() override {}
    Result<void> Close() override { return {}; }
  } other;
  Status s = writer_->ExecuteBatch(other);
  EXPECT_TRUE(s.Is(ErrWrongTypeOfBatch()));
  EXPECT_EQ(s.message(), "wrong type of batch");
}

TEST_P(GtreapStore, NewBatchExGivesAZeroedBuffer) {
  // The buffer size comes from TotalBytes alone; NumSets does not add to it.
  auto ex = writer_->NewBatchEx(KVBatchOptions{.TotalBytes = 37, .NumSets = 2});
  ASSERT_TRUE(ex.ok());
  EXPECT_EQ(ex->Buffer, std::string(37, '\0'));
  // The key is three zero bytes. It works because string_view carries its length, so embedded
  // zeros count as key bytes.
  ex->Batch->Set(std::string_view(ex->Buffer).substr(0, 3), "v");
  ASSERT_TRUE(writer_->ExecuteBatch(*ex->Batch).ok());
  EXPECT_EQ(entries(*reader()), (Model{{std::string(3, '\0'), "v"}}));
}

TEST_P(GtreapStore, IteratorsKeepToTheirBounds) {
  set({{"", "e"},
       {"a", ""},
       {"ab", ""},
       {"abc", ""},
       {"abd", ""},
       {"ac", ""},
       {"b", ""},
       {"b\xff", ""},
       {"b\xff\xff", ""},
       {"c", ""}});
  auto r = reader();
  struct Case {
    const char* name;
    std::unique_ptr<KVIterator> it;
    std::vector<std::string> want;
  };
  // Keys compare as unsigned bytes, so "b\xff" sorts after "b" and before "c". Under
  // kTreeOverFrozen the deleted ghosts, such as "ab\x01" within prefix "ab", lie inside these
  // bounds and must not appear.
  Case cases[] = {
      {"prefix ab", r->PrefixIterator("ab"), {"ab", "abc", "abd"}},
      {"prefix a", r->PrefixIterator("a"), {"a", "ab", "abc", "abd", "ac"}},
      {"prefix none", r->PrefixIterator("aa"), {}},
      {"prefix b\\xff", r->PrefixIterator("b\xff"), {"b\xff", "b\xff\xff"}},
      {"prefix empty",
       r->PrefixIterator(""),
       {"", "a", "ab", "abc", "abd", "ac", "b", "b\xff", "b\xff\xff", "c"}},
      {"range ab..ac", r->RangeIterator("ab", "ac"), {"ab", "abc", "abd"}},
      {"range open start", r->RangeIterator(std::nullopt, "ab"), {"", "a"}},
      {"range open end", r->RangeIterator("b\xff", std::nullopt), {"b\xff", "b\xff\xff", "c"}},
      {"range empty", r->RangeIterator("abc", "abc"), {}},
      {"range reversed", r->RangeIterator("c", "a"), {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys(*c.it), c.want);
    c.it->Next();  // past the end stays invalid
    EXPECT_FALSE(c.it->Valid());
    EXPECT_EQ(c.it->Key(), "");
    EXPECT_EQ(c.it->Value(), "");
  }
}

TEST_P(GtreapStore, SeekStaysWithinBounds) {
  set({{"a", ""},
       {"ab", ""},
       {"abc", ""},
       {"b", ""},
       {"ba", ""},
       {"c", ""},
       {"\xff", ""},
       {"\xff\xff", ""},
       {"\xff\xff\x01", ""}});
  auto r = reader();
  struct Case {
    const char* name;
    std::unique_ptr<KVIterator> it;
    std::string seek;
    std::vector<std::string> want;
  };
  // Targets holding a zero byte are built with an explicit length, since a plain literal would end
  // at it. In the last row the target "\xff\xfe\x00" sorts before the prefix "\xff\xff", so Seek
  // moves to the prefix and both entries are expected. Under kTreeOverFrozen the target "b\x01" is
  // itself a deleted ghost, and the seek has to go on to "ba".
  Case cases[] = {
      {"range, before start", r->RangeIterator("ab", "c"), "a", {"ab", "abc", "b", "ba"}},
      {"range, inside", r->RangeIterator("ab", "c"), "abd", {"b", "ba"}},
      {"range, at end", r->RangeIterator("ab", "c"), "c", {}},
      {"range, back again",
       r->RangeIterator(std::nullopt, std::nullopt),
       "",
       {"a", "ab", "abc", "b", "ba", "c", "\xff", "\xff\xff", "\xff\xff\x01"}},
      {"prefix, before", r->PrefixIterator("b"), "a", {"b", "ba"}},
      {"prefix, inside", r->PrefixIterator("b"), "b\x01", {"ba"}},
      {"prefix, past", r->PrefixIterator("a"), "ac", {}},
      {"prefix, far past", r->PrefixIterator("a"), "z", {}},
      {"all-0xff prefix, inside",
       r->PrefixIterator("\xff\xff"),
       std::string("\xff\xff\x00", 3),
       {"\xff\xff\x01"}},
      {"all-0xff prefix, past",
       r->PrefixIterator("\xff"),
       "\xff\x01",
       {"\xff\xff", "\xff\xff\x01"}},
      {"all-0xff prefix, beyond",
       r->PrefixIterator("\xff\xff"),
       std::string("\xff\xfe\x00", 3),
       {"\xff\xff", "\xff\xff\x01"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Steps off the first entry so that Seek also has to go backwards: in the first case the
    // iterator stands on "abc" and must return to "ab".
    c.it->Next();
    c.it->Seek(c.seek);
    EXPECT_EQ(keys(*c.it), c.want);
  }
}

// No key bounds the keys with an all-0xff prefix from above: every greater key extends it.
TEST_P(GtreapStore, AllFfPrefixRunsToTheLastKey) {
  set({{"\xfe", ""}, {"\xff\xff", ""}, {"\xff\xff\xff", ""}});
  auto r = reader();
  auto it = r->PrefixIterator("\xff\xff");
  EXPECT_EQ(keys(*it), (std::vector<std::string>{"\xff\xff", "\xff\xff\xff"}));
  it->Seek("\xff\xff\xff\xff");
  EXPECT_FALSE(it->Valid());
  // Running past the end is not final: a Seek to a smaller key makes the iterator valid again, at
  // the start of its prefix.
  it->Seek("");
  EXPECT_EQ(it->Key(), "\xff\xff");
}

// NextEntries against Current and Next on a twin iterator: runs of every length, across the
// frozen table's blocks, up to prefix and range ends, after a Seek and between single steps.
TEST_P(GtreapStore, NextEntriesMatchesSteppingOneByOne) {
  // 111 entries in all: 40 under "a", 70 under "b" and "c". The "b" values are 0 to 4 bytes long,
  // so empty values occur within runs.
  Model m;
  for (int i = 0; i < 40; ++i) m.emplace(fmt::format("a{:02}", i), fmt::format("va{}", i));
  for (int i = 0; i < 70; ++i) m.emplace(fmt::format("b{:02}", i), std::string(i % 5, 'x'));
  m.emplace("c", "vc");
  set(m);
  auto r = reader();
  using Entry = std::pair<std::string_view, std::string_view>;
  struct Case {
    const char* name;
    // A factory rather than an iterator, because every chunk size needs a fresh pair: one read in
    // runs and its twin stepped singly.
    std::function<std::unique_ptr<KVIterator>()> make;
    std::optional<std::string> seek;
  };
  // The seek targets cover a key that exists ("b47"), one between two keys ("a333" falls between
  // "a33" and "a34"), one before the start and one at the excluded end, which leaves nothing to
  // read.
  const Case cases[] = {
      {"everything", [&] { return r->RangeIterator(std::nullopt, std::nullopt); }, {}},
      {"prefix b", [&] { return r->PrefixIterator("b"); }, {}},
      {"prefix a1", [&] { return r->PrefixIterator("a1"); }, {}},
      {"prefix none", [&] { return r->PrefixIterator("az"); }, {}},
      {"range a10..b30", [&] { return r->RangeIterator("a10", "b30"); }, {}},
      {"range to the end", [&] { return r->RangeIterator("b65", std::nullopt); }, {}},
      {"prefix b, after seek", [&] { return r->PrefixIterator("b"); }, "b47"},
      {"range, seek before start", [&] { return r->RangeIterator("a10", "b30"); }, "a"},
      {"range, seek past end", [&] { return r->RangeIterator("a10", "b30"); }, "b30"},
      {"everything, seek inside", [&] { return r->RangeIterator(std::nullopt, std::nullopt); },
       "a333"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {1, 3, 16, 17, 200}) {
      SCOPED_TRACE(fmt::format("{}, runs of {}", c.name, chunk));
      auto it = c.make();
      auto want = c.make();
      if (c.seek) {
        it->Seek(*c.seek);
        want->Seek(*c.seek);
      }
      std::vector<Entry> got;  // every view kept to the end: they live as long as the snapshot
      std::vector<Entry> expected;
      std::vector<Entry> out(chunk);
      // Ends at the first run shorter than asked, which may be an empty one. For prefix "a1" in
      // runs of 1, rounds 0 to 6 return a10, a11, a13, a14, a16, a17 and a19, the single steps
      // after odd rounds skip a12, a15 and a18, and round 7 returns 0.
      for (int round = 0;; ++round) {
        const size_t n = it->NextEntries(out);
        ASSERT_LE(n, chunk);
        got.insert(got.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(n));
        Entry e;
        // Moves the twin by as many entries as the run could hold, or to its end, so both
        // iterators should now stand on the same entry.
        for (size_t i = 0; i < chunk && want->Current(e.first, e.second); ++i, want->Next())
          expected.push_back(e);
        ASSERT_EQ(got.size(), expected.size());
        // Left on the entry after the last one returned.
        ASSERT_EQ(it->Valid(), want->Valid());
        EXPECT_EQ(it->Key(), want->Key());
        EXPECT_EQ(it->Value(), want->Value());
        if (n < chunk)
          break;
        if (round % 2 == 1) {  // single steps in between
          it->Next();
          want->Next();
        }
      }
      EXPECT_EQ(got, expected);
      EXPECT_FALSE(it->Valid());
      EXPECT_EQ(it->NextEntries(out), 0u);
    }
  }
  // An empty span reads nothing and does not move.
  auto it = r->PrefixIterator("b");
  EXPECT_EQ(it->NextEntries({}), 0u);
  EXPECT_EQ(it->Key(), "b00");
  // A closed iterator reads nothing.
  ASSERT_TRUE(it->Close().ok());
  std::vector<Entry> out(4);
  EXPECT_EQ(it->NextEntries(out), 0u);
}

TEST_P(GtreapStore, ViewsOutliveBatchesAndTheReader) {
  Model initial;
  for (int i = 0; i < 200; ++i)
    initial[std::to_string(i)] = std::string(40, static_cast<char>('a' + i % 26));
  set(initial);
  auto r = reader();
  auto it = r->PrefixIterator("1");
  std::string_view firstKey = it->Key();
  std::string_view firstValue = it->Value();
  ASSERT_EQ(firstKey, "1");
  // Many batches rewrite and delete every key under the old snapshot.
  for (int round = 0; round < 300; ++round) {
    auto batch = writer_->NewBatch();
    for (const auto& [k, v] : initial) {
      // Deletes and sets alternate, so the store's current entries keep changing while the
      // reader's must not. Storage freed too early could be reused by these batches and would then
      // show up as changed views.
      if (round % 2 == 0)
        batch->Delete(k);
      else
        batch->Set(k, std::to_string(round));
    }
    ASSERT_TRUE(writer_->ExecuteBatch(*batch).ok());
  }
  EXPECT_EQ(entries(*r), initial);
  // Closing twice must succeed, here and for the iterator below.
  ASSERT_TRUE(r->Close().ok());
  EXPECT_TRUE(r->Close().ok());
  EXPECT_EQ(firstKey, "1");  // the iterator still holds the snapshot
  EXPECT_EQ(firstValue, initial["1"]);
  EXPECT_FALSE(r->Get("1")->has_value());  // a closed reader sees nothing
  EXPECT_TRUE(it->Close().ok());
  EXPECT_TRUE(it->Close().ok());
  EXPECT_FALSE(it->Valid());
  // Unlike an iterator that ran past its end, a closed one cannot be revived by Seek.
  it->Seek("");
  EXPECT_FALSE(it->Valid());
}

TEST_P(GtreapStore, CompactKeepsEntriesAndOldReaders) {
  Model initial;
  // 7 and 500 share no factor, so the 500 keys are all distinct and their values are scattered:
  // key "4" gets "72", as 72 * 7 = 504.
  for (int i = 0; i < 500; ++i) initial[std::to_string(i * 7 % 500)] = std::to_string(i);
  set(initial);
  // Opened before the compaction, this reader must keep its entries through both the fold and the
  // later set().
  auto before = reader();
  static_cast<Store&>(*store_).CompactInKeyOrder();
  set({{"new", "x"}});
  EXPECT_EQ(entries(*before), initial);
  initial["new"] = "x";
  EXPECT_EQ(entries(*reader()), initial);
}

TEST_P(GtreapStore, MatchesMapUnderRandomBatches) {
  // The fixed seed makes a failing run repeatable with the same build.
  std::mt19937_64 rng(2024);
  Model model;
  // Each reader is kept with a copy of the model at the time it was made, and compared only after
  // all the batches have run.
  std::vector<std::pair<std::unique_ptr<KVReader>, Model>> snapshots;
  auto randomKey = [&] {
    static const char kAlphabet[] = {'\0', 'a', 'b', '\xff'};
    // Keys of 0 to 4 bytes over four letters give just 341 possible keys, so batches often hit the
    // same key, many keys are prefixes of others, and the lowest and highest byte values both
    // occur.
    std::string key(rng() % 5, '\0');
    for (char& c : key) c = kAlphabet[rng() % 4];
    return key;
  };
  for (int round = 0; round < 400; ++round) {
    auto batch = writer_->NewBatch();
    Model next = model;
    // Merges apply before the ops: model them first, collecting the ops on the side.
    std::map<std::string, int64_t> merges;
    std::vector<std::pair<std::string, std::optional<std::string>>> ops;
    const int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) {
      // Keys beginning with 'n' (no other key does) hold counters: merged, set to digits, or
      // deleted. The others are set (possibly to the empty value) or deleted.
      const bool counter = rng() % 3 == 0;
      std::string key;
      if (counter)
        key.push_back('n');
      key += randomKey();
      switch (rng() % 4) {
        case 0:
          batch->Delete(key);
          ops.emplace_back(key, std::nullopt);
          break;
        case 1:
          // Only counters merge; for other keys this case falls through and sets a value, since
          // their values need not be numbers.
          if (counter) {
            int64_t add = static_cast<int64_t>(rng() % 10);
            batch->Merge(key, std::to_string(add));
            merges[key] += add;
            break;
          }
          [[fallthrough]];
        default: {
          // A counter gets at least one digit, because an empty value would make a later merge on
          // it fail. Other keys get 0 to 2 bytes, so empty values are covered.
          std::string value(rng() % 3 + (counter ? 1 : 0), static_cast<char>('0' + rng() % 10));
          batch->Set(key, value);
          ops.emplace_back(key, value);
        }
      }
    }
    // Here next still equals the model before the batch, which is the value the merges must build
    // on. With "5" stored, a batch that sets the key to "77" and merges "3" goes through "8" and
    // ends at "77", whichever call came first.
    for (const auto& [key, add] : merges) {
      auto it = next.find(key);
      int64_t base = it == next.end() ? 0 : *parseInt(it->second);
      next[key] = std::to_string(base + add);
    }
    for (const auto& [key, value] : ops) {
      if (value)
        next[key] = *value;
      else
        next.erase(key);
    }
    ASSERT_TRUE(writer_->ExecuteBatch(*batch).ok()) << round;
    model = std::move(next);
    // Freezes now and then, with readers open on the trees before.
    if (GetParam() != Layout::kTree && round % 7 == 3)
      gtreap().Freeze();
    if (round % 10 == 0)
      snapshots.emplace_back(reader(), model);
    // Drops the older half so that snapshots are released while others stay in use. Ten are held
    // at round 99 and five go; after the last round ten remain, and the final reader makes eleven.
    if (round % 100 == 99)
      snapshots.erase(snapshots.begin(), snapshots.begin() + snapshots.size() / 2);
  }
  EXPECT_EQ(entries(*reader()), model);
  snapshots.emplace_back(reader(), model);
  for (const auto& [r, expected] : snapshots) {
    EXPECT_EQ(entries(*r), expected);
    // A prefix iterator, seeking now and then, against the model's keys with the prefix.
    for (int probe = 0; probe < 20; ++probe) {
      const std::string prefix = randomKey().substr(0, 2);
      auto it = r->PrefixIterator(prefix);
      auto m = expected.lower_bound(prefix);
      for (int step = 0; step < 12; ++step) {
        if (rng() % 3 == 0) {
          const std::string target = randomKey();
          it->Seek(target);
          // Mirrors the rule that a target before the prefix moves to the prefix: with prefix "b"
          // and target "a" the model looks up "b". A target past the prefix leaves m on a key
          // without it, or at the end, and the iterator must then be invalid.
          m = expected.lower_bound(std::max(target, prefix));
        }
        const bool want = m != expected.end() && m->first.starts_with(prefix);
        ASSERT_EQ(it->Valid(), want) << prefix << " step " << step;
        if (!want)
          break;
        EXPECT_EQ(it->Key(), m->first);
        EXPECT_EQ(it->Value(), m->second);
        it->Next();
        ++m;
      }
    }
    for (const auto& [key, value] : expected) {
      auto got = r->Get(key);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, std::optional<std::string>(value));
    }
  }
}

// Every batch sets every key to the round number, so a snapshot must read one round throughout.
TEST_P(GtreapStore, ReadersIterateBesideAWriter) {
  constexpr int kKeys = 300;
  constexpr int kRounds = 300;
  auto keyOf = [](int i) {
    char buf[16];
    snprintf(buf, sizeof buf, "k%05d", i);
    return std::string(buf);
  };
  {
    // Written directly instead of through set(), so all layouts start with the entries in the tree
    // and differ only in whether the writer thread freezes.
    auto batch = writer_->NewBatch();
    for (int i = 0; i < kKeys; ++i) batch->Set(keyOf(i), "0");
    ASSERT_TRUE(writer_->ExecuteBatch(*batch).ok());
  }
  std::atomic<bool> done{false};
  // The threads count their mismatches here, and the main thread checks the total once after
  // joining them.
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto r = store_->Reader();
        auto it = (*r)->PrefixIterator("k");
        // The first entry's value names the round this snapshot belongs to. A batch seen half
        // applied would show as another value further on, and a lost or extra key as a count other
        // than 300.
        std::string round(it->Value());
        int count = 0;
        for (; it->Valid(); it->Next(), ++count) {
          if (it->Value() != round)
            failures.fetch_add(1);
        }
        if (count != kKeys)
          failures.fetch_add(1);
        auto got = (*r)->Get(keyOf(kKeys / 2));
        if (!got.ok() || *got != std::optional<std::string>(round))
          failures.fetch_add(1);
      }
    });
  }
  std::thread writer([&] {
    // The thread makes its own writer, since a writer serves one thread at a time.
    auto w = store_->Writer();
    for (int round = 1; round <= kRounds; ++round) {
      auto batch = (*w)->NewBatch();
      for (int i = 0; i < kKeys; ++i) batch->Set(keyOf(i), std::to_string(round));
      if (!(*w)->ExecuteBatch(*batch).ok())
        failures.fetch_add(1);
      // Freezes 30 times during the run, so readers are opened before, during and after folds.
      if (GetParam() != Layout::kTree && round % 10 == 0)
        gtreap().Freeze();
    }
    // Set after the loop whether or not batches failed, so the reader threads end and can be
    // joined.
    done.store(true);
  });
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The last batch wrote "300", and a reader opened after the joins must see it.
  EXPECT_EQ(*reader()->Get(keyOf(0)), std::optional<std::string>(std::to_string(kRounds)));
}

// Without this no TEST_P above would run. The names join up as in
// Layouts/GtreapStore.ReaderIsASnapshot/TreeOverFrozen, which lets a filter pick a single layout.
INSTANTIATE_TEST_SUITE_P(Layouts, GtreapStore,
                         ::testing::Values(Layout::kTree, Layout::kFrozen, Layout::kTreeOverFrozen),
                         layoutName);

}  // namespace
}  // namespace trovel::index::store::gtreap
