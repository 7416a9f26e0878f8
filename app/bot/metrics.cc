/*
 * Turns reported events (Bot API calls, polls, updates, searches, reloads, webhook posts) into
 * prometheus series, and judges health from a few atomics kept beside them. The constructor
 * registers the families in one registry and keeps references into it; the event methods then pick
 * a series, by its labels where it has some, and change it. Text serializes what the registry
 * collects. Health does not read the registry: PollSucceeded and SetWebhookReady store the state
 * that Unhealthy looks at, and webhook mode takes precedence over the age of the last poll.
 */
#include "app/bot/metrics.h"

#include <fmt/format.h>
#include <prometheus/text_serializer.h>

namespace app::bot {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

constexpr auto kHealthyPollAge = std::chrono::seconds(60);

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Calls that fail these comparisons, such as getUpdates, can still count as API errors but never
// as answers.
bool isAnswer(std::string_view method) {
  return method == "sendMessage" || method == "answerInlineQuery";
}

}  // namespace

// registry_ is declared before the references, so it is built before the initializers that
// register with it; that member order must stay. The histogram and the gauges have no labels, so
// their one series is made here and kept, while the counters keep the family and choose a series
// per event.
Metrics::Metrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      updates_(BuildCounter()
                   .Name("quotebot_updates_received_total")
                   .Help("Updates received from Telegram, by kind (message, inline_query, other).")
                   .Register(*registry_)),
      answers_(BuildCounter()
                   .Name("quotebot_answers_total")
                   .Help("Answers sent to Telegram, by Bot API method and outcome (sent, failed).")
                   .Register(*registry_)),
      apiErrors_(BuildCounter()
                     .Name("quotebot_bot_api_errors_total")
                     .Help("Failed Bot API calls, by method and HTTP status (\"none\" when no "
                           "HTTP reply came).")
                     .Register(*registry_)),
      reloads_(BuildCounter()
                   .Name("quotebot_reloads_total")
                   .Help("Reloads of the quote file, by outcome (success, failure).")
                   .Register(*registry_)),
      webhookPosts_(BuildCounter()
                        .Name("quotebot_webhook_requests_total")
                        .Help("Webhook posts received, by the HTTP status they were answered with.")
                        .Register(*registry_)),
      searchSeconds_(
          BuildHistogram()
              .Name("quotebot_search_duration_seconds")
              .Help("Time taken by one quote search.")
              .Register(*registry_)
              .Add({}, prometheus::Histogram::BucketBoundaries{0.0001, 0.00025, 0.0005, 0.001,
                                                               0.0025, 0.005, 0.01, 0.025, 0.05,
                                                               0.1, 0.25, 0.5, 1})),
      quotes_(BuildGauge()
                  .Name("quotebot_quotes_loaded")
                  .Help("Quotes of the quote index serving searches.")
                  .Register(*registry_)
                  .Add({})),
      documents_(BuildGauge()
                     .Name("quotebot_index_documents")
                     .Help("Documents of the quote index serving searches.")
                     .Register(*registry_)
                     .Add({})),
      lastPoll_(BuildGauge()
                    .Name("quotebot_last_poll_success_timestamp_seconds")
                    .Help("Unix time of the last getUpdates that succeeded (0: none yet).")
                    .Register(*registry_)
                    .Add({})),
      queueDepth_(BuildGauge()
                      .Name("quotebot_handler_queue_depth")
                      .Help("Updates waiting for a free handler.")
                      .Register(*registry_)
                      .Add({})) {
  // Series that exist from the start, so that a rate over them is defined before the first event.
  for (const char* kind : {"message", "inline_query", "other"}) updates_.Add({{"kind", kind}});
  // Add returns the existing series when the labels are already present, so the event methods
  // later increment these same counters.
  for (const char* method : {"sendMessage", "answerInlineQuery"}) {
    for (const char* outcome : {"sent", "failed"})
      answers_.Add({{"method", method}, {"outcome", outcome}});
  }
  for (const char* outcome : {"success", "failure"}) reloads_.Add({{"outcome", outcome}});
}

// A failed answer counts in two families: answerInlineQuery failing with 429 adds one to answers_
// as "failed" and one to apiErrors_ with status "429". A failed getUpdates without a reply touches
// apiErrors_ alone, with status "none".
void Metrics::CallDone(std::string_view method, bool ok, long httpStatus) {
  const std::string m(method);
  if (isAnswer(method))
    answers_.Add({{"method", m}, {"outcome", ok ? "sent" : "failed"}}).Increment();
  if (!ok) {
    apiErrors_
        .Add({{"method", m}, {"status", httpStatus > 0 ? std::to_string(httpStatus) : "none"}})
        .Increment();
  }
}

// Records the poll on two clocks: steady time for Unhealthy, whose age must not jump when the
// system clock is set, and Unix time for the exported gauge.
void Metrics::PollSucceeded() {
  // Relaxed order is enough because no other data is published through this value.
  lastPollNanos_.store(steadyNanos(), std::memory_order_relaxed);
  lastPoll_.Set(
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void Metrics::UpdateReceived(std::string_view kind) {
  updates_.Add({{"kind", std::string(kind)}}).Increment();
}

void Metrics::HandlerQueueChanged(int delta) { queueDepth_.Increment(static_cast<double>(delta)); }

void Metrics::SearchDone(std::chrono::nanoseconds took) {
  // The bucket bounds are in seconds, so the fraction must survive the conversion: 2,000,000 ns is
  // observed as 0.002 and lands in the 0.0025 bucket.
  searchSeconds_.Observe(std::chrono::duration<double>(took).count());
}

void Metrics::IndexLoaded(size_t quotes, uint64_t documents) {
  quotes_.Set(static_cast<double>(quotes));
  documents_.Set(static_cast<double>(documents));
}

void Metrics::ReloadDone(bool ok) {
  reloads_.Add({{"outcome", ok ? "success" : "failure"}}).Increment();
}

void Metrics::WebhookAnswered(int status) {
  webhookPosts_.Add({{"code", std::to_string(status)}}).Increment();
}

void Metrics::SetWebhookReady(bool ready) {
  // Stored before readiness, so a concurrent Unhealthy between the two stores of a first call
  // reports an unready webhook, not a missing poll. Nothing sets the mode back.
  webhookMode_.store(true);
  webhookReady_.store(ready);
}

std::optional<std::string> Metrics::Unhealthy() const {
  if (webhookMode_.load()) {
    if (webhookReady_.load())
      return std::nullopt;
    return std::string("the webhook is not set and served yet");
  }
  const int64_t last = lastPollNanos_.load(std::memory_order_relaxed);
  // Checked before the age is computed, since subtracting 0 would give the whole reading of the
  // steady clock as an age.
  if (last == 0)
    return std::string("no getUpdates has succeeded yet");
  const auto age = std::chrono::nanoseconds(steadyNanos() - last);
  // An age of exactly 60 s still passes. The message truncates to whole seconds, so 60.5 s is
  // reported as 60.
  if (age > kHealthyPollAge) {
    return fmt::format("the last good getUpdates was {} s ago",
                       std::chrono::duration_cast<std::chrono::seconds>(age).count());
  }
  return std::nullopt;
}

std::string Metrics::Text() const {
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace app::bot
