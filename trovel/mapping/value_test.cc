/*
 * Pins down the dynamic value's contract: which kind each constructor picks, what the accessors
 * give, and how copies behave. The first test covers scalars and the null and odd kinds, the
 * second records, hooks and references, and the last the teardown of a very deep chain.
 */
#include "trovel/mapping/value.h"

#include <gtest/gtest.h>

namespace trovel::mapping {
namespace {

TEST(Value, ScalarsKeepTheirKind) {
  struct Case {
    Value v;
    Value::Kind kind;
  };
  // Value("text") must pick the const char* constructor, or the pointer would convert to bool. One
  // shifted left by 63 does not fit int64_t, so it has to stay unsigned.
  const Case kCases[] = {
      {Value(), Value::Kind::kAbsent},
      {Value("text"), Value::Kind::kString},
      {Value(std::string_view("view")), Value::Kind::kString},
      {Value(-3), Value::Kind::kInt},
      {Value(int8_t{-3}), Value::Kind::kInt},
      {Value(3u), Value::Kind::kUint},
      {Value(uint64_t{1} << 63), Value::Kind::kUint},
      {Value(2.5), Value::Kind::kFloat64},
      {Value(2.5f), Value::Kind::kFloat32},
      {Value(true), Value::Kind::kBool},
      {Value(analysis::Instant{1, 2}), Value::Kind::kInstant},
      {Value::NullReference(), Value::Kind::kReference},
      {Value::Other(), Value::Kind::kOther},
      {Value::OtherMap({{Value(1), Value("x")}}), Value::Kind::kOtherMap},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.v.kind(), c.kind);
  EXPECT_EQ(Value("text").AsString(), "text");
  EXPECT_EQ(Value(uint64_t{1} << 63).AsUint(), uint64_t{1} << 63);
  EXPECT_EQ(Value(2.5f).AsFloat(), 2.5);
  EXPECT_EQ(Value::NullReference().Target(), nullptr);
}

TEST(Value, CompositesAndHooks) {
  Value rec = Value::Record({{"Title", {{"json", "title,omitempty"}}, true, false, Value("Hi")},
                             {"secret", {}, false, false, Value(1)}});
  rec.SetType("quote").SetTextRenderer([] { return std::optional<std::string>("rendered"); });
  Value copy = rec;
  ASSERT_EQ(copy.Fields().size(), 2u);
  EXPECT_EQ(copy.Fields()[0].Tag("json"), "title,omitempty");
  EXPECT_EQ(copy.Fields()[0].Tag("xml"), std::nullopt);
  EXPECT_EQ(copy.Type(), "quote");
  EXPECT_EQ(copy.TrovelType(), std::nullopt);
  EXPECT_EQ(copy.RenderText(), "rendered");
  // Hooks are copied on write: the copy's change leaves the original alone.
  copy.SetTrovelType("other");
  EXPECT_EQ(rec.TrovelType(), std::nullopt);
  EXPECT_FALSE(Value("x").RendersText());

  Value ref = Value::Reference(Value::List({Value(1), Value("a")}));
  ASSERT_NE(ref.Target(), nullptr);
  EXPECT_EQ(ref.Target()->Items().size(), 2u);
  // Composite accessors do not look through a reference; a caller goes to Target() first.
  EXPECT_TRUE(ref.Items().empty());
  EXPECT_TRUE(Value::Map({{"k", Value(1)}}).Items().empty());
}

TEST(Value, DeepNestingIsDestroyedWithoutRecursion) {
  Value v("leaf");
  for (int i = 0; i < 200000; ++i) {
    switch (i % 3) {
      case 0:
        v = Value::List({std::move(v)});
        break;
      case 1:
        v = Value::Map({{"k", std::move(v)}});
        break;
      default:
        v = Value::Reference(std::move(v));
        break;
    }
  }
  // The last step is i = 199999, remainder 1, so v is a map here, Items() is empty and shared
  // copies v itself. Resetting v therefore frees nothing: the whole chain is torn down when shared
  // leaves scope.
  Value shared = v.Items().empty() ? v : v.Items()[0];
  v = Value();
  EXPECT_NE(shared.kind(), Value::Kind::kAbsent);
}

}  // namespace
}  // namespace trovel::mapping
