// The bot's metrics, in a prometheus registry rendered in the text exposition format, and its
// health as /healthz reports it. Any thread may call any member.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/telegram/client.h"

namespace app::bot {

class Metrics : public telegram::ClientObserver {
 public:
  Metrics();

  // ClientObserver: Bot API calls, polls, updates and the handler queue.
  void CallDone(std::string_view method, bool ok, long httpStatus) override;
  void PollSucceeded() override;
  void UpdateReceived(std::string_view kind) override;
  void HandlerQueueChanged(int delta) override;

  // One quote search took `took`.
  void SearchDone(std::chrono::nanoseconds took);
  // The index now serving holds `quotes` quotes as `documents` documents.
  void IndexLoaded(size_t quotes, uint64_t documents);
  // A reload of the quote file ended; a failure keeps the old index.
  void ReloadDone(bool ok);
  // A webhook post was answered with `status`.
  void WebhookAnswered(int status);
  // Webhook mode: from this call on, health no longer follows polls; `ready` once the webhook is
  // set and its listener serves.
  void SetWebhookReady(bool ready);

  // Empty when healthy; else why not. Polling: healthy while the last good getUpdates is at most
  // 60 s old. Webhook mode: healthy once ready.
  std::optional<std::string> Unhealthy() const;
  // Every metric in the text exposition format (version 0.0.4).
  std::string Text() const;

 private:
  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>& updates_;
  prometheus::Family<prometheus::Counter>& answers_;
  prometheus::Family<prometheus::Counter>& apiErrors_;
  prometheus::Family<prometheus::Counter>& reloads_;
  prometheus::Family<prometheus::Counter>& webhookPosts_;
  prometheus::Histogram& searchSeconds_;
  prometheus::Gauge& quotes_;
  prometheus::Gauge& documents_;
  prometheus::Gauge& lastPoll_;
  prometheus::Gauge& queueDepth_;

  std::atomic<bool> webhookMode_{false};
  std::atomic<bool> webhookReady_{false};
  // Steady-clock nanoseconds of the last good poll; 0: none yet.
  std::atomic<int64_t> lastPollNanos_{0};
};

}  // namespace app::bot
