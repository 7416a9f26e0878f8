/*
 * Checks what a batch has recorded by reading Ops and Merger.Merges directly, with no store
 * replaying it. Most cases pass a null operator, so operands pile up uncombined; one uses a
 * concatenating operator whose refusals force a second list entry.
 */
#include "trovel/index/store/emulated_batch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace trovel::index::store {
namespace {

// Concatenates operands; refuses to combine an operand starting with '!'.
class ConcatOperator : public MergeOperator {
 public:
  // Recording calls PartialMerge alone, so these tests never reach this; it is here to complete
  // the interface.
  std::optional<std::string> FullMerge(std::string_view, std::optional<std::string_view> existing,
                                       const std::vector<std::string>& operands) const override {
    std::string out(existing.value_or(""));
    for (const std::string& o : operands) out += o;
    return out;
  }
  std::optional<std::string> PartialMerge(std::string_view, std::string_view left,
                                          std::string_view right) const override {
    // Only the right side is checked, so a pending "!c" can still take "d" after it.
    if (right.starts_with('!'))
      return std::nullopt;
    return std::string(left) + std::string(right);
  }
  std::string Name() const override { return "concat"; }
};

TEST(EmulatedBatch, RecordsSetsAndDeletesInOrder) {
  EmulatedBatch batch(nullptr);
  batch.Set("a", "1");
  batch.Set("b", "");
  batch.Delete("a");
  ASSERT_EQ(batch.Ops.size(), 3u);
  EXPECT_EQ(batch.Ops[0].K, "a");
  EXPECT_EQ(batch.Ops[0].V, std::optional<std::string>("1"));
  EXPECT_EQ(batch.Ops[1].V, std::optional<std::string>(""));  // empty, not absent
  EXPECT_EQ(batch.Ops[2].K, "a");
  EXPECT_FALSE(batch.Ops[2].V.has_value());
  // Three ops need far less room, so this capacity shows the constructor's reserve.
  EXPECT_GE(batch.Ops.capacity(), EmulatedBatch::kInitialOps);
}

TEST(EmulatedBatch, CopiesItsArguments) {
  EmulatedBatch batch(nullptr);
  std::string key = "k";
  std::string value = "v";
  batch.Set(key, value);
  batch.Merge(key, value);
  // Overwriting in place changes the very bytes a stored view would point to, so the checks below
  // would fail if the batch kept views.
  key[0] = 'x';
  value[0] = 'y';
  EXPECT_EQ(batch.Ops[0].K, "k");
  EXPECT_EQ(*batch.Ops[0].V, "v");
  EXPECT_EQ(batch.Merger.Merges.at("k"), std::vector<std::string>{"v"});
}

TEST(EmulatedMerge, CombinesWithPartialMergeOrAppends) {
  ConcatOperator mo;
  EmulatedBatch batch(&mo);
  batch.Merge("k", "a");
  batch.Merge("k", "b");   // combined: "ab"
  batch.Merge("k", "!c");  // refused: appended
  batch.Merge("k", "d");   // combined with the last: "!cd"
  batch.Merge("j", "z");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(batch.Merger.Merges.at("k"), (std::vector<std::string>{"ab", "!cd"}));
  EXPECT_EQ(batch.Merger.Merges.at("j"), std::vector<std::string>{"z"});
}

TEST(EmulatedMerge, WithoutOperatorCollectsOperands) {
  EmulatedBatch batch(nullptr);
  batch.Merge("k", "a");
  // With PartialMerge available this would join "a"; the null operator leaves two entries, oldest
  // first.
  batch.Merge("k", "b");
  EXPECT_EQ(batch.Merger.Merges.at("k"), (std::vector<std::string>{"a", "b"}));
}

TEST(EmulatedBatch, ResetDropsOpsAndMerges) {
  EmulatedBatch batch(nullptr);
  batch.Set("a", "1");
  batch.Merge("k", "a");
  batch.Reset();
  EXPECT_TRUE(batch.Ops.empty());
  EXPECT_TRUE(batch.Merger.Merges.empty());
  EXPECT_TRUE(batch.Close().ok());
  // A second Close must succeed as well, since closing changes no state.
  EXPECT_TRUE(batch.Close().ok());
}

}  // namespace
}  // namespace trovel::index::store
