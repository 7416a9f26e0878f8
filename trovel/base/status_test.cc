/*
 * Pins down the error contract: how a Status formats its text, how wrapping keeps the original
 * error findable, and how Result and TROVEL_ASSIGN_OR_RETURN carry a value or a failure to the
 * caller. Two small helpers chain one fallible step into another so that both paths of the macro
 * run.
 */
#include "trovel/base/status.h"

#include <gtest/gtest.h>

namespace trovel {
namespace {

const Status kSentinel = Status::Error("sentinel");

Result<int> parsePositive(int v) {
  if (v <= 0)
    return Status::Errorf("not positive: {}", v);
  return v;
}

Status twice(int v, int* out) {
  // On failure this returns parsePositive's status at once, so *out is written only when v is
  // positive.
  TROVEL_ASSIGN_OR_RETURN(int n, parsePositive(v));
  *out = 2 * n;
  return Status();
}

TEST(Status, OkAndErrorTexts) {
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().ToString(), "ok");
  Status e = Status::Errorf("bad {} at {}", "row", 3);
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "bad row at 3");
}

TEST(Status, WrapKeepsCauseReachableAndIsWalksChain) {
  // The prefix is joined as given; its trailing space is what separates it from the cause's text.
  Status wrapped = Status::Wrap(kSentinel, "Request error ");
  Status twiceWrapped = Status::WithCause("outer: " + wrapped.message(), wrapped);
  EXPECT_EQ(twiceWrapped.message(), "outer: Request error sentinel");
  EXPECT_TRUE(twiceWrapped.Is(kSentinel));
  EXPECT_TRUE(twiceWrapped.Cause().Is(kSentinel));
  EXPECT_EQ(twiceWrapped.Cause().message(), "Request error sentinel");
  // Same text is not the same error.
  EXPECT_FALSE(Status::Error("sentinel").Is(kSentinel));
  // Wrapping a success gives a success, so the prefix alone never makes an error.
  EXPECT_TRUE(Status::Wrap(Status(), "x").ok());
}

TEST(Result, ValueOrStatusAndMacros) {
  int out = 0;
  EXPECT_TRUE(twice(4, &out).ok());
  EXPECT_EQ(out, 8);
  Status s = twice(-1, &out);
  EXPECT_EQ(s.message(), "not positive: -1");
  Result<std::string> r = std::string("x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1u);
  Result<void> v;
  EXPECT_TRUE(v.ok());
}

}  // namespace
}  // namespace trovel
