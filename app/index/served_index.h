// The quote index the bot serves, and its reload: a new index is built from the quote file beside
// the one serving, then swapped in whole, so that a search always runs on one complete index.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/index/quote_index.h"
#include "trovel/base/status.h"

namespace app::index {

// Loads the quote file at `path` and indexes it for searches in `mode`. The error's message is the
// log line that tells why: "Could not open quote file: ...", "Could not read quote file: ...",
// "Could not Unmarshal quote file: ..." or "Could not index quotes: ...".
trovel::Result<std::shared_ptr<const QuoteIndex>> LoadQuoteIndex(
    const std::string& path, base::SearchMode mode = base::SearchMode::kExact);

// Holds the index that new searches use. Any thread may call any member. A search takes Current()
// once and keeps it to its end: an index replaced meanwhile lives on until the last such holder
// lets it go, and is freed then, on that holder's thread.
class ServedQuoteIndex {
 public:
  explicit ServedQuoteIndex(std::shared_ptr<const QuoteIndex> initial);

  std::shared_ptr<const QuoteIndex> Current() const;
  // Later calls of Current() get `next`; returns the index it replaces.
  std::shared_ptr<const QuoteIndex> Replace(std::shared_ptr<const QuoteIndex> next);

 private:
  // Guards current_ (held only to copy or swap the pointer).
  mutable std::mutex mu_;
  std::shared_ptr<const QuoteIndex> current_;
};

// What one reload did, for logs and metrics.
struct ReloadOutcome {
  bool OK = false;
  size_t Quotes = 0;       // quotes of the index serving afterwards (the old one on failure)
  uint64_t Documents = 0;  // documents of that index
  std::chrono::nanoseconds Took{0};
};

// Reloads a ServedQuoteIndex on request, on a thread of its own, so that the thread asking (the
// signal thread) never waits for an index build. Requests that arrive during a reload are folded
// into one more reload after it: none is lost and two reloads never run at once. A failed load
// keeps the old index serving. Every member may be called from any thread.
class QuoteReloader {
 public:
  using Loader = std::function<trovel::Result<std::shared_ptr<const QuoteIndex>>()>;
  using Listener = std::function<void(const ReloadOutcome&)>;

  // `served` must outlive this object. `load` builds the new index (LoadQuoteIndex in the bot);
  // `onDone` is told of each reload's outcome, on the reload thread, after it is logged.
  QuoteReloader(ServedQuoteIndex& served, Loader load, Listener onDone = {});
  // Waits for a reload in progress; requests not yet started are dropped.
  ~QuoteReloader();
  QuoteReloader(const QuoteReloader&) = delete;
  QuoteReloader& operator=(const QuoteReloader&) = delete;

  // Asks for a reload; returns at once.
  void Request();
  // Waits until every reload requested so far is done; returns how many reloads have run.
  uint64_t WaitIdle();

 private:
  void run(const std::stop_token& stop);
  void reloadOnce();

  ServedQuoteIndex& served_;
  const Loader load_;
  const Listener onDone_;
  // Guards pending_, running_ and done_; cv_ wakes the reload thread and WaitIdle.
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
  bool running_ = false;
  uint64_t done_ = 0;
  std::jthread thread_;  // last: started once everything above is in place
};

}  // namespace app::index
