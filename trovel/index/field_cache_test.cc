/*
 * Checks that a FieldCache gives out indexes in order, continues after loaded names, refuses names
 * past its limit and agrees across threads, and then checks the text a Batch prints of its
 * operations.
 */
#include "trovel/index/field_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "trovel/document/document.h"
#include "trovel/index/batch.h"

namespace trovel::index {
namespace {

TEST(FieldCache, NamesGetIndexesInOrder) {
  FieldCache c;
  EXPECT_EQ(*c.FieldNamed("a", false), (FieldLookup{0, false}));
  EXPECT_EQ(c.FieldIndexed(0), "");
  // The lookup above created nothing, so the name is still new here and takes index 0.
  EXPECT_EQ(*c.FieldNamed("a", true), (FieldLookup{0, false}));
  EXPECT_EQ(*c.FieldNamed("a", true), (FieldLookup{0, true}));
  EXPECT_EQ(*c.FieldNamed("a", false), (FieldLookup{0, true}));
  EXPECT_EQ(*c.FieldNamed("b", true), (FieldLookup{1, false}));
  EXPECT_EQ(c.FieldIndexed(1), "b");
  EXPECT_EQ(c.FieldIndexed(60000), "");
}

TEST(FieldCache, AddExistingLeavesGapsAndMovesTheNextIndex) {
  FieldCache c;
  c.AddExisting("x", 5);
  EXPECT_EQ(c.FieldIndexed(5), "x");
  EXPECT_EQ(c.FieldIndexed(3), "");
  EXPECT_EQ(*c.FieldNamed("x", false), (FieldLookup{5, true}));
  // The next index follows the highest one loaded, 5 + 1 = 6; the gaps 0 to 4 are not filled.
  EXPECT_EQ(*c.FieldNamed("y", true), (FieldLookup{6, false}));
  EXPECT_EQ(c.Names(), (std::vector<std::string>{"", "", "", "", "", "x", "y"}));
}

TEST(FieldCache, RefusesNameBeyondTheLastIndexAndKeepsOldViews) {
  FieldCache c;
  std::string_view first;
  for (int i = 0; i < FieldCache::kMaxFields; ++i) {
    auto r = c.FieldNamed("f" + std::to_string(i), true);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->index, i);
    if (i == 0)
      first = c.FieldIndexed(0);
  }
  auto r = c.FieldNamed("one too many", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.status().message(), "too many fields: at most 65536 field names per index");
  // A full table still finds a known name, even when creation is asked for.
  EXPECT_EQ(*c.FieldNamed("f65535", true), (FieldLookup{65535, true}));
  // Taken when the table held one name, this view must survive the 65535 added since, which relies
  // on names_ never moving its elements.
  EXPECT_EQ(first, "f0");
}

TEST(FieldCache, RacingCreatorsAgreeAndOneSeesItNew) {
  FieldCache c;
  constexpr int kThreads = 8;
  std::vector<FieldLookup> got(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) (void)c.FieldNamed("n" + std::to_string(i), true);
      got[static_cast<size_t>(t)] = *c.FieldNamed("shared", true);
    });
  }
  // Each thread writes only its own slot of `got`, so after the joins the slots can be read
  // without a lock.
  for (auto& t : ts) t.join();
  for (const FieldLookup& l : got) EXPECT_EQ(l.index, got[0].index);
  auto names = c.Names();
  // The 100 numbered names plus "shared"; a name created twice would raise the count.
  EXPECT_EQ(names.size(), 101u);
}

TEST(Batch, StringAndReset) {
  Batch b;
  b.Update("a", std::make_shared<document::Document>("a"));
  b.SetInternal("k", "v");
  EXPECT_EQ(b.String(), "Batch (1 ops, 1 internal ops)\n\tINDEX - 'a'\n\tSET INTERNAL - 'k'\n");
  b.Reset();
  b.Delete("z");
  b.DeleteInternal("q");
  // Had Reset kept the earlier operations, both counts would be 2.
  EXPECT_EQ(b.String(), "Batch (1 ops, 1 internal ops)\n\tDELETE - 'z'\n\tDELETE INTERNAL - 'q'\n");
}

}  // namespace
}  // namespace trovel::index
