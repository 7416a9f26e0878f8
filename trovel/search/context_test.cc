/*
 * Checks how cancellation, deadlines and values travel along a chain of contexts. Each test
 * derives contexts, changes or queries one of them, and looks at what its relatives report.
 * Cancellation must flow down and never up or sideways, and the nearest value must win.
 */
#include "trovel/search/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace trovel::search {
namespace {

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  // The background context has no node to mark, so this has no effect.
  bg.Cancel();
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_EQ(bg.Value(kSearchQueryStartCallbackKey), nullptr);
}

TEST(Context, CancelReachesDerivedContextsOnly) {
  Context parent = Context::Background().WithCancel();
  // The value node in between cannot be cancelled itself, but must still let the parent's cancel
  // through.
  Context child = parent.WithValue("k", 1).WithCancel();
  Context sibling = Context::Background().WithCancel();
  EXPECT_TRUE(child.Err().ok());
  parent.Cancel();
  EXPECT_TRUE(child.Err().Is(ErrContextCanceled()));
  EXPECT_EQ(child.Err().message(), "context canceled");
  EXPECT_TRUE(sibling.Err().ok());
  // Cancelling a child leaves its parent alone.
  Context p2 = Context::Background().WithCancel();
  Context c2 = p2.WithCancel();
  c2.Cancel();
  EXPECT_TRUE(p2.Err().ok());
}

TEST(Context, DeadlineAndCancelFromAnotherThread) {
  // A deadline of now has already passed when Err looks, since the steady clock never goes back
  // and the comparison is >=.
  Context past = Context::Background().WithDeadline(Context::Clock::now());
  EXPECT_TRUE(past.Err().Is(ErrContextDeadlineExceeded()));
  EXPECT_EQ(past.Err().message(), "context deadline exceeded");
  Context future = Context::Background().WithTimeout(std::chrono::hours(1));
  EXPECT_TRUE(future.Err().ok());
  // The thread cancels its own copy of the handle. Copies share one node, so the original sees it.
  std::thread t([future] { future.Cancel(); });
  t.join();
  EXPECT_TRUE(future.Err().Is(ErrContextCanceled()));
}

TEST(Context, CarriesTheMemoryCallbacks) {
  uint64_t seen = 0;
  Context ctx = Context::Background()
                    .WithValue(std::string(kSearchQueryStartCallbackKey),
                               SearchQueryStartCallback([&](uint64_t n) {
                                 seen = n;
                                 return Status::Error("too big");
                               }))
                    .WithValue("other", std::string("x"));
  const auto* start = ctx.ValueAs<SearchQueryStartCallback>(kSearchQueryStartCallbackKey);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ((*start)(42).message(), "too big");
  EXPECT_EQ(seen, 42u);
  // Only the start callback was stored, so the end key finds nothing.
  EXPECT_EQ(ctx.ValueAs<SearchQueryEndCallback>(kSearchQueryEndCallbackKey), nullptr);
  // The wrong type reads as absent.
  EXPECT_EQ(ctx.ValueAs<int>("other"), nullptr);
  // A nearer value hides a farther one.
  EXPECT_EQ(*ctx.WithValue("other", std::string("y")).ValueAs<std::string>("other"), "y");
}

}  // namespace
}  // namespace trovel::search
