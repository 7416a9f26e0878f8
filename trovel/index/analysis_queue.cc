#include "trovel/index/analysis_queue.h"

namespace trovel::index {

AnalysisQueue::AnalysisQueue(int numWorkers) {
  workers_.reserve(static_cast<size_t>(numWorkers > 0 ? numWorkers : 0));
  for (int i = 0; i < numWorkers; ++i)
    workers_.emplace_back([this](const std::stop_token& stop) { analysisWorker(stop); });
}

bool AnalysisQueue::Queue(AnalysisWork* work) {
  std::unique_lock lock(mu_);
  // One hand-over at a time: wait for the slot to be free.
  senderCv_.wait(lock, [this] { return slot_ == nullptr || done_; });
  if (done_)
    return false;
  slot_ = work;
  const uint64_t ticket = taken_ + 1;
  workerCv_.notify_one();
  senderCv_.wait(lock, [&] { return taken_ >= ticket || done_; });
  if (taken_ >= ticket)
    return true;
  // Closed before any worker took it: withdraw the item.
  slot_ = nullptr;
  return false;
}

AnalysisWork* AnalysisQueue::take(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  workerCv_.wait(lock, stop, [this] { return slot_ != nullptr || done_; });
  if (done_ || stop.stop_requested() || slot_ == nullptr)
    return nullptr;
  AnalysisWork* work = slot_;
  slot_ = nullptr;
  ++taken_;
  // Wakes the sender of this item and any sender waiting for the free slot.
  senderCv_.notify_all();
  return work;
}

void AnalysisQueue::analysisWorker(const std::stop_token& stop) {
  while (AnalysisWork* work = take(stop)) work->Run();
}

void AnalysisQueue::Close() {
  {
    std::scoped_lock lock(mu_);
    done_ = true;
    workerCv_.notify_all();
    senderCv_.notify_all();
  }
  for (std::jthread& w : workers_) {
    w.request_stop();
    if (w.joinable())
      w.join();
  }
}

std::unique_ptr<AnalysisQueue> NewAnalysisQueue(int numWorkers) {
  return std::make_unique<AnalysisQueue>(numWorkers);
}

}  // namespace trovel::index
