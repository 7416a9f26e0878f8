#include "trovel/index/analysis_queue.h"

#include <gtest/gtest.h>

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

  // Lets n blocked (or future) calls return. REQUIRES: mu held.
  void release(int n) {
    released += n;
    releases += n;
    cv.notify_all();
  }

  std::mutex mu;  // guards the counts below
  std::condition_variable cv;
  int entered = 0;   // calls begun
  int released = 0;  // calls allowed to return and not yet returned
  int releases = 0;  // calls allowed to return so far
};

TEST(AnalysisQueue, FifthRequestWaitsWhileFourWorkersAreBusy) {
  auto q = NewAnalysisQueue(4);
  BlockingIndex idx;
  std::vector<document::Document> docs;
  for (int i = 0; i < 5; ++i) docs.emplace_back("d" + std::to_string(i));
  std::vector<std::string> ids(5);
  // The fifth request: its Queue may return only once a worker has come free to take it, so
  // after the test let one of the first four go. A queue with room for an item would accept it
  // at once, before that release.
  bool fifthCalling = false;
  int releasedBeforeFifthTaken = -1;
  auto request = [&](size_t i) {
    AnalysisReply reply;
    AnalyzeDocument work(idx, docs[i], reply);
    if (i == 4) {
      std::scoped_lock lock(idx.mu);
      fifthCalling = true;
      idx.cv.notify_all();
    }
    ASSERT_TRUE(q->Queue(&work));
    if (i == 4) {
      std::scoped_lock lock(idx.mu);
      releasedBeforeFifthTaken = idx.releases;
    }
    auto r = reply.Wait();
    ASSERT_TRUE(r);
    ids[i] = r->DocID;
  };
  std::vector<std::thread> requesters;
  for (size_t i = 0; i < 4; ++i) requesters.emplace_back(request, i);
  {
    std::unique_lock lock(idx.mu);
    idx.cv.wait(lock, [&] { return idx.entered == 4; });
  }
  requesters.emplace_back(request, 4);
  {
    std::unique_lock lock(idx.mu);
    idx.cv.wait(lock, [&] { return fifthCalling; });
    EXPECT_EQ(idx.entered, 4);
    idx.release(1);
    idx.cv.wait(lock, [&] { return idx.entered == 5; });
    idx.release(4);
  }
  for (std::thread& t : requesters) t.join();
  EXPECT_GE(releasedBeforeFifthTaken, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], "d" + std::to_string(i));
}

TEST(AnalysisQueue, ClosedQueueRefusesWork) {
  AnalysisQueue q(2);
  q.Close();
  BlockingIndex idx;
  document::Document doc("x");
  AnalysisReply reply;
  AnalyzeDocument work(idx, doc, reply);
  EXPECT_FALSE(q.Queue(&work));
  q.Close();
}

}  // namespace
}  // namespace trovel::index
