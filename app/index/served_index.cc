/*
 * Turns a quote file into a shared, read-only index, holds the one in use and rebuilds it on a
 * worker thread. A request sets a flag under a mutex and wakes the worker, which loads with that
 * mutex released, swaps the result into the holder and reports the outcome. Readers copy the
 * holder's pointer under a separate mutex, so they don't wait for a load. The worker and those
 * waiting for it to finish share one condition variable.
 */
#include "app/index/served_index.h"

#include <fmt/format.h>

#include <utility>

#include "app/base/log.h"
#include "app/quote/quote.h"

namespace app::index {

trovel::Result<std::shared_ptr<const QuoteIndex>> LoadQuoteIndex(const std::string& path,
                                                                 base::SearchMode mode) {
  auto quotes = quote::LoadQuoteFile(path);
  if (!quotes)
    return trovel::Status::Error(quote::LoadFailureMessage(quotes.status()));
  auto index = indexQuotes(std::move(*quotes), mode);
  if (!index)
    return trovel::Status::Errorf("Could not index quotes: {}", index.status().message());
  return std::make_shared<const QuoteIndex>(std::move(*index));
}

ServedQuoteIndex::ServedQuoteIndex(std::shared_ptr<const QuoteIndex> initial)
    : current_(std::move(initial)) {}

std::shared_ptr<const QuoteIndex> ServedQuoteIndex::Current() const {
  std::scoped_lock lock(mu_);
  return current_;
}

std::shared_ptr<const QuoteIndex> ServedQuoteIndex::Replace(
    std::shared_ptr<const QuoteIndex> next) {
  std::scoped_lock lock(mu_);
  // The swap leaves the replaced pointer in the parameter, so it goes back to the caller and no
  // index is destroyed while mu_ is held.
  std::swap(current_, next);
  return next;
}

QuoteReloader::QuoteReloader(ServedQuoteIndex& served, Loader load, Listener onDone)
    : served_(served),
      load_(std::move(load)),
      onDone_(std::move(onDone)),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

QuoteReloader::~QuoteReloader() {
  thread_.request_stop();
  if (thread_.joinable())
    thread_.join();
}

void QuoteReloader::Request() {
  {
    std::scoped_lock lock(mu_);
    pending_ = true;
  }
  // The worker and WaitIdle callers sleep on the same variable; waking just one could pick a
  // waiter and leave the worker asleep.
  cv_.notify_all();
}

uint64_t QuoteReloader::WaitIdle() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !pending_ && !running_; });
  return done_;
}

void QuoteReloader::run(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  while (cv_.wait(lock, stop, [this] { return pending_; })) {
    // Cleared before the load, so a request made during it sets the flag again and causes another
    // pass. Both flags change under one lock, or WaitIdle could see neither set.
    pending_ = false;
    running_ = true;
    lock.unlock();
    reloadOnce();
    lock.lock();
    running_ = false;
    ++done_;
    cv_.notify_all();
  }
  // Stopped: requests never started count as done, so that no WaitIdle waits forever.
  pending_ = false;
  cv_.notify_all();
}

namespace {

uint64_t documentsOf(const QuoteIndex& index) {
  auto n = index.Engine().DocCount();
  return n ? *n : 0;
}

}  // namespace

void QuoteReloader::reloadOnce() {
  const auto start = std::chrono::steady_clock::now();
  base::Log("Reloading the quote file");
  auto next = load_();
  ReloadOutcome outcome;
  outcome.Took = std::chrono::steady_clock::now() - start;
  const double seconds = std::chrono::duration<double>(outcome.Took).count();
  // A successful result holding a null pointer counts as a failure too, so the reloader does not
  // publish null.
  if (next && *next != nullptr) {
    outcome.OK = true;
    outcome.Quotes = (*next)->Videos.size();
    outcome.Documents = documentsOf(**next);
    // The old index is released here unless searches still hold it; the last of them frees it.
    served_.Replace(std::move(*next));
    base::Logf("Reloaded the quote file: {} quotes, {} documents, in {:.3f} s", outcome.Quotes,
               outcome.Documents, seconds);
  } else {
    if (!next)
      base::Log(next.status().message());
    auto old = served_.Current();
    if (old != nullptr) {
      outcome.Quotes = old->Videos.size();
      outcome.Documents = documentsOf(*old);
    }
    base::Logf("Reload failed after {:.3f} s; still serving the previous {} quotes", seconds,
               outcome.Quotes);
  }
  // Runs before run() counts the reload, so the listener has returned once WaitIdle sees it done.
  // Calling an empty std::function would throw.
  if (onDone_)
    onDone_(outcome);
}

}  // namespace app::index
