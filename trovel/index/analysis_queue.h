// The shared pool of analysis workers. Every index of the process hands its documents to the
// one queue the engine's configuration makes at start-up, so analysis runs beside the callers
// while each index serialises only its writes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "trovel/base/status.h"
#include "trovel/index/inverted_index.h"

namespace trovel::index {

// Where a worker delivers the one result of a work item. Made by the requester, on its stack,
// and waited on by it; the worker delivers exactly once.
class AnalysisReply {
 public:
  void Deliver(Result<AnalysisResult> result) {
    std::scoped_lock lock(mu_);
    result_.emplace(std::move(result));
    // Notified under the lock: the requester may destroy this object as soon as it sees the
    // result, which it can only do after the lock is released.
    cv_.notify_one();
  }

  Result<AnalysisResult> Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return result_.has_value(); });
    return std::move(*result_);
  }

 private:
  std::mutex mu_;  // guards result_
  std::condition_variable cv_;
  std::optional<Result<AnalysisResult>> result_;
};

// One item for an analysis worker: the worker that takes it calls Run once. The item is borrowed
// from the requester, who keeps it alive until Run has returned; Run reports its outcome its own
// way, and the requester waits for that outcome.
class AnalysisWork {
 public:
  virtual ~AnalysisWork() = default;
  virtual void Run() = 0;
};

// The common item: index.Analyze(doc), delivered to reply. All three are borrowed from the
// requester, who waits for the reply. (A bulk load hands over a chunk of documents per item
// instead, to switch threads less often.)
class AnalyzeDocument final : public AnalysisWork {
 public:
  AnalyzeDocument(InvertedIndex& index, document::Document& doc, AnalysisReply& reply)
      : index_(index), doc_(doc), reply_(reply) {}
  void Run() override { reply_.Deliver(index_.Analyze(doc_)); }

 private:
  InvertedIndex& index_;
  document::Document& doc_;
  AnalysisReply& reply_;
};

// A fixed pool of worker threads fed through a hand-off queue without buffer room: Queue waits
// until a worker takes the item, so with every worker busy a further request waits for one to
// come free. Any thread may call Queue; Close (or the destructor) stops the workers after the
// items they hold and makes later Queue calls fail.
class AnalysisQueue {
 public:
  explicit AnalysisQueue(int numWorkers);
  AnalysisQueue(const AnalysisQueue&) = delete;
  AnalysisQueue& operator=(const AnalysisQueue&) = delete;
  ~AnalysisQueue() { Close(); }

  // Hands `work` to a free worker, waiting for one. False when the queue is closed (the work was
  // not taken and no reply will come).
  bool Queue(AnalysisWork* work);

  // Fires `done`: waiting senders give up, idle workers end, busy ones end after their item.
  // Joins the workers. May be called twice.
  void Close();

  int NumWorkers() const { return static_cast<int>(workers_.size()); }

 private:
  // The worker loop: take an item (or see done), run it.
  void analysisWorker(const std::stop_token& stop);
  // Waits for an item; null when done.
  AnalysisWork* take(const std::stop_token& stop);

  std::mutex mu_;                         // guards slot_, taken_, done_
  std::condition_variable_any workerCv_;  // workers wait for an item
  std::condition_variable senderCv_;      // senders wait for the slot or for their item's taker
  AnalysisWork* slot_ = nullptr;          // the item being handed over
  uint64_t taken_ = 0;                    // items taken so far; a sender waits for it to move on
  bool done_ = false;
  std::vector<std::jthread> workers_;
};

// The queue the engine's configuration makes once, with 4 workers.
std::unique_ptr<AnalysisQueue> NewAnalysisQueue(int numWorkers);

}  // namespace trovel::index
