#include "trovel/index/analysis_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "trovel/document/document.h"

namespace trovel::index {
namespace {

// An index whose Analyze blocks until the test lets it go, counting the calls in progress.
class BlockingIndex : public InvertedIndex {
 public:
  Result<AnalysisResult> Analyze(document::Document& doc) override {
    std::unique_lock lock(mu);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return released > 0; });
    --released;
    AnalysisResult r;
    r.DocID = doc.ID;
    return r;
  }
  Result<void> Close() override { return {}; }
  Status Open() override { return Status(); }
  Result<std::unique_ptr<IndexReader>> Reader() override { return Status::Error("none"); }
  Status SetInternal(std::string_view, std::string_view) override { return Status(); }
  ConfigMap StatsMap() const override { return ConfigMap::object(); }
  Status Update(document::Document&) override { return Status(); }
  std::vector<Status> UpdateBulk(size_t count, const DocumentMaker&) override {
    return std::vector<Status>(count);
  }

  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  int released = 0;
};

TEST(AnalysisQueue, FifthRequestWaitsWhileFourWorkersAreBusy) {
  auto q = NewAnalysisQueue(4);
  BlockingIndex idx;
  std::vector<document::Document> docs;
  for (int i = 0; i < 5; ++i) docs.emplace_back("d" + std::to_string(i));
  std::atomic<int> queued{0};
  std::vector<std::string> ids(5);
  std::vector<std::thread> requesters;
  for (int i = 0; i < 5; ++i) {
    requesters.emplace_back([&, i] {
      AnalysisReply reply;
      AnalysisWork work{&idx, &docs[static_cast<size_t>(i)], &reply};
      ASSERT_TRUE(q->Queue(&work));
      queued.fetch_add(1);
      auto r = reply.Wait();
      ASSERT_TRUE(r);
      ids[static_cast<size_t>(i)] = r->DocID;
    });
  }
  {
    std::unique_lock lock(idx.mu);
    idx.cv.wait(lock, [&] { return idx.entered == 4; });
  }
  // Give a wrongly buffered queue time to accept the fifth item.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(queued.load(), 4);
  {
    std::unique_lock lock(idx.mu);
    EXPECT_EQ(idx.entered, 4);
    idx.released = 1;
    idx.cv.notify_all();
    idx.cv.wait(lock, [&] { return idx.entered == 5; });
    idx.released += 4;
    idx.cv.notify_all();
  }
  for (std::thread& t : requesters) t.join();
  EXPECT_EQ(queued.load(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], "d" + std::to_string(i));
}

TEST(AnalysisQueue, ClosedQueueRefusesWork) {
  AnalysisQueue q(2);
  q.Close();
  BlockingIndex idx;
  document::Document doc("x");
  AnalysisReply reply;
  AnalysisWork work{&idx, &doc, &reply};
  EXPECT_FALSE(q.Queue(&work));
  q.Close();
}

}  // namespace
}  // namespace trovel::index
