/*
 * Checks the health verdict in polling and in webhook mode, then reports a few events and looks
 * for the resulting series in the rendered text.
 */
#include "app/bot/metrics.h"

#include <gtest/gtest.h>

namespace app::bot {
namespace {

TEST(Metrics, HealthFollowsPollsOrTheWebhook) {
  Metrics polling;
  EXPECT_EQ(polling.Unhealthy(), "no getUpdates has succeeded yet");
  polling.PollSucceeded();
  EXPECT_EQ(polling.Unhealthy(), std::nullopt);

  // A quiet replica is not a sick one: no poll is needed in webhook mode.
  Metrics webhook;
  // Even a call with false switches the object to webhook mode, which is why the next message
  // speaks of the webhook and not of getUpdates.
  webhook.SetWebhookReady(false);
  EXPECT_EQ(webhook.Unhealthy(), "the webhook is not set and served yet");
  webhook.SetWebhookReady(true);
  EXPECT_EQ(webhook.Unhealthy(), std::nullopt);
}

TEST(Metrics, SeriesAreLabelledByWhatHappened) {
  Metrics m;
  m.CallDone("sendMessage", true, 200);
  m.CallDone("answerInlineQuery", false, 429);
  m.CallDone("getUpdates", false, 0);
  m.UpdateReceived("inline_query");
  m.HandlerQueueChanged(+1);
  m.HandlerQueueChanged(+1);
  m.HandlerQueueChanged(-1);
  const std::string text = m.Text();
  for (std::string_view line : {
           R"(quotebot_answers_total{method="sendMessage",outcome="sent"} 1)",
           R"(quotebot_answers_total{method="answerInlineQuery",outcome="failed"} 1)",
           R"(quotebot_bot_api_errors_total{method="answerInlineQuery",status="429"} 1)",
           R"(quotebot_bot_api_errors_total{method="getUpdates",status="none"} 1)",
           R"(quotebot_updates_received_total{kind="inline_query"} 1)",
           R"(quotebot_updates_received_total{kind="message"} 0)",
           "quotebot_handler_queue_depth 1",
       }) {
    // The added newline pins the end of the value; without it, an expected 1 would also match 10.
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
  }
  // A failed getUpdates must not appear among the answers, the family whose series have an outcome
  // label right after the method.
  EXPECT_EQ(text.find(R"(method="getUpdates",outcome)"), std::string::npos) << text;
}

}  // namespace
}  // namespace app::bot
