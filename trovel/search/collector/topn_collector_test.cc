/*
 * Runs the top-N collector over a made-up list of hits and checks the ranking, totals, highest
 * score and record handling. ListSearcher plays that list back one hit at a time, in blocks, or in
 * blocks that leave out hits below the floor, and the ranking must come out the same whichever way
 * is used. The expected ranking comes from a plain stable sort of the same list. A searcher keeps
 * its read position, so each Collect call here gets a new one.
 */
#include "trovel/search/collector/topn_collector.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "trovel/search/testing_index_reader.h"

namespace trovel::search::collector {
namespace {

using testing::FakeIndexReader;

// How ListSearcher hands its hits over.
enum class Read { kNext, kBlocks, kBlocksFloor };
constexpr Read kReads[] = {Read::kNext, Read::kBlocks, Read::kBlocksFloor};

// Emits the given (id, score) hits in order from the context's pool, or, with `blocks`, in
// blocks of 1 to 300 hits; with Read::kBlocksFloor, counting the hits below the block's floor after
// the block's own as the interface allows.
class ListSearcher final : public Searcher {
 public:
  explicit ListSearcher(std::vector<std::pair<std::string, double>> hits, bool blocks = false)
      : ListSearcher(std::move(hits), blocks ? Read::kBlocks : Read::kNext) {}
  ListSearcher(std::vector<std::pair<std::string, double>> hits, Read read)
      : hits_(std::move(hits)), blocks_(read != Read::kNext), floor_(read == Read::kBlocksFloor) {
    // Each ID is stored again with eight zero bytes behind it. The views handed out in blocks
    // cover the ID alone, so a read of up to eight bytes past a view's end still falls inside the
    // string. The list must not change afterwards, because those views point into it.
    for (const auto& h : hits_) padded_.push_back(h.first + std::string(8, '\0'));
  }

  bool CanBlock() const override { return blocks_; }
  Result<size_t> NextBlock(SearchContext&, HitBlock& block) override {
    // Runs on entry, before anything is read, so on the second call only the hits of the first
    // block have been handed over.
    if (afterBlock_)
      afterBlock_();
    // A block can step over the failing position, so this compares with >= where Next, which moves
    // by one, can use ==.
    if (failAt_ && pos_ >= *failAt_)
      return Status::Error("searcher broke");
    size_t n = 0;
    // The block size follows from the position, so runs repeat exactly while sizes vary: position
    // 0 asks for 4 hits, position 4 for 1 + 31 = 32.
    const size_t want = 1 + (pos_ * 7 + 3) % 300;
    uint64_t skipped = 0;
    while (n < want && n < HitBlock::kCapacity && pos_ < hits_.size()) {
      // A hit equal to the floor is still handed over; only a strictly lower score is counted as
      // skipped.
      if (floor_ && hits_[pos_].second < block.Floor) {
        ++skipped;
        ++pos_;
        continue;
      }
      // A hit that reaches the floor after a skipped run waits for the next block, so the skipped
      // hits always come after the block's own in hit order. With floor 3 and scores 5, 4, 1, 2, 6
      // from position 0, the block holds 5 and 4, skips 2, and leaves 6 unread.
      if (skipped > 0)
        break;
      block.IDs[n] = std::string_view(padded_[pos_].data(), hits_[pos_].first.size());
      block.Keys[n] = IDOrderKey(block.IDs[n]);
      block.Scores[n] = hits_[pos_].second;
      ++n;
      ++pos_;
    }
    block.Size = n;
    block.Skipped = skipped;
    skippedAll_ += skipped;
    // Skipped hits count in the result, so a block with none of its own still returns more than
    // zero. Zero comes back only when the list is used up.
    return n + skipped;
  }
  // Hits counted below the floor and not handed over.
  uint64_t SkippedAll() const { return skippedAll_; }

  // Moves forward only, and relies on the list being in ascending ID order. Hits already read are
  // not returned again.
  Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view id) override {
    while (pos_ < hits_.size() && hits_[pos_].first < id) ++pos_;
    return Next(ctx);
  }
  Result<void> Close() override { return {}; }
  uint64_t Count() const override { return hits_.size(); }
  // Next takes one record per call and keeps no hold on it, so one is all the searcher needs.
  size_t DocumentMatchPoolSize() const override { return 1; }
  int Min() const override { return 0; }
  Result<DocumentMatch*> Next(SearchContext& ctx) override {
    if (failAt_ && pos_ == *failAt_)
      return Status::Error("searcher broke");
    if (pos_ >= hits_.size())
      return nullptr;
    DocumentMatch* d = ctx.DocumentMatchPool->Get();
    // Only the internal ID is set here. The external ID that the tests read from the results has
    // to be filled in during collection.
    d->IndexInternalID = hits_[pos_].first;
    d->Score = hits_[pos_].second;
    ++pos_;
    return d;
  }
  void SetQueryNorm(double) override {}
  size_t Size() const override { return 0; }
  double Weight() const override { return 0; }
  std::string Describe() const override { return "list"; }

  std::optional<size_t> failAt_;
  std::function<void()> afterBlock_;

 private:
  std::vector<std::pair<std::string, double>> hits_;
  std::vector<std::string> padded_;
  bool blocks_;
  bool floor_ = false;
  uint64_t skippedAll_ = 0;
  size_t pos_ = 0;
};

// n hits "d000".. with scores that repeat every 7, so many ties.
std::vector<std::pair<std::string, double>> hitList(int n) {
  std::vector<std::pair<std::string, double>> out;
  // Scores run 0, 5, 3, 1, 6, 4, 2 and then repeat, so any five or more hits include the top score
  // 6, at "d00004".
  for (int i = 0; i < n; ++i)
    out.push_back({fmt::format("d{:05}", i), static_cast<double>((i * 5) % 7)});
  return out;
}

// The model: stable sort by score descending, then skip and take.
std::vector<std::string> expectedIds(const std::vector<std::pair<std::string, double>>& hits,
                                     size_t size, size_t skip) {
  auto sorted = hits;
  // Stability is what keeps equal scores in hit order. Five hits score 0, 5, 3, 1, 6 and so rank
  // d00004, d00001, d00002, d00003, d00000.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  // A skip past the end yields an empty list, as with 5 hits and skip 7.
  for (size_t i = skip; i < sorted.size() && i < skip + size; ++i) out.push_back(sorted[i].first);
  return out;
}

std::vector<std::string> idsOf(const DocumentMatchCollection& hits) {
  std::vector<std::string> out;
  for (const DocumentMatch* d : hits) out.push_back(d->ID);
  return out;
}

TEST(TopNCollector, NoHits) {
  FakeIndexReader r(0);
  ListSearcher s({});
  TopNCollector c(10, 0, SortOrder::ScoreDescending());
  ASSERT_TRUE(c.Collect(Context::Background(), s, r).ok());
  EXPECT_TRUE(c.Results().empty());
  EXPECT_EQ(c.Total(), 0u);
  EXPECT_EQ(c.MaxScore(), 0.0);
}

TEST(TopNCollector, KeepsTheBestInScoreThenHitOrder) {
  struct Case {
    size_t n, size, skip;
    bool heap;
  };
  // In these rows the heap is expected once size + skip exceeds 10: 10 + 0 does not use it, 10 + 1
  // does. Other rows cover a skip beyond the last hit, a size larger than the hit count, and a
  // page made of exactly the last ten hits.
  const Case kCases[] = {
      {25, 10, 0, false},   {25, 10, 1, true},   {25, 3, 2, false},     {5, 10, 0, false},
      {5, 10, 7, true},     {25, 20, 10, true},  {3000, 5000, 0, true}, {3000, 10, 2990, true},
      {3000, 10, 0, false}, {3000, 20, 5, true},
  };
  for (const Case& tc : kCases) {
    for (Read read : kReads) {
      SCOPED_TRACE(fmt::format("n={} size={} skip={} read={}", tc.n, tc.size, tc.skip,
                               static_cast<int>(read)));
      FakeIndexReader r(tc.n);
      auto hits = hitList(static_cast<int>(tc.n));
      ListSearcher s(hits, read);
      TopNCollector c(tc.size, tc.skip, SortOrder::ScoreDescending());
      EXPECT_EQ(c.UsesHeapStore(), tc.heap);
      ASSERT_TRUE(c.Collect(Context::Background(), s, r).ok());
      EXPECT_EQ(idsOf(c.Results()), expectedIds(hits, tc.size, tc.skip));
      EXPECT_EQ(c.Total(), tc.n);
      // The highest score covers every hit seen, including those skipped or pushed out, so it is 6
      // even when the page is empty or holds only low scores.
      EXPECT_EQ(c.MaxScore(), 6.0);
      std::vector<uint64_t> hitNumbers;
      for (const DocumentMatch* d : c.Results()) {
        ASSERT_EQ(d->Sort.size(), 1u);
        EXPECT_EQ(d->Sort[0], "_score");
        EXPECT_EQ(d->IndexInternalID, d->ID);
        // Hit numbers count from 1 in the searcher's order: "d00012" was hit 13.
        EXPECT_EQ(d->HitNumber, std::stoull(d->ID.substr(1)) + 1);
        EXPECT_EQ(d->Score, hits[d->HitNumber - 1].second);
      }
      // Once the top is full, the hits below its worst are not handed over (blocks after the
      // first few hold many hits).
      if (read == Read::kBlocksFloor && tc.n >= 1000 && tc.n >= 2 * (tc.size + tc.skip)) {
        // Of the rows above, only 3000/10/0 and 3000/20/5 get here. The other 3000-hit rows keep
        // too large a share of the hits to promise any skipping.
        EXPECT_GT(s.SkippedAll(), 0u);
      }
      // Taken, the results are the same hits, now records of the caller's.
      std::vector<DocumentMatch> before;
      // Copied by value first, because TakeResults leaves the collector's own list empty.
      for (const DocumentMatch* d : c.Results()) before.push_back(*d);
      std::vector<DocumentMatch> taken = c.TakeResults();
      EXPECT_TRUE(c.Results().empty());
      ASSERT_EQ(taken.size(), before.size());
      for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].ID, before[i].ID);
        EXPECT_EQ(taken[i].IndexInternalID, before[i].IndexInternalID);
        EXPECT_EQ(taken[i].Score, before[i].Score);
        EXPECT_EQ(taken[i].HitNumber, before[i].HitNumber);
        EXPECT_EQ(taken[i].Sort, before[i].Sort);
      }
    }
  }
}

TEST(TopNCollector, EqualScoresKeepHitOrderInBothDirections) {
  FakeIndexReader r(3);
  for (bool desc : {true, false}) {
    for (Read read : kReads) {
      ListSearcher s({{"a", 1.5}, {"b", 1.5}, {"c", 1.5}}, read);
      SortOrder order;
      order.Add(std::make_unique<SortScore>(desc));
      // Room for two of three equal hits: "c" must lose in both directions, so reversing the score
      // order must not reverse the tie-break.
      TopNCollector c(2, 0, order);
      ASSERT_TRUE(c.Collect(Context::Background(), s, r).ok());
      EXPECT_EQ(idsOf(c.Results()), (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(c.Results()[0]->HitNumber, 1u);
    }
  }
}

TEST(TopNCollector, AscendingScoreOrder) {
  FakeIndexReader r(3);
  for (Read read : kReads) {
    const std::vector<std::pair<std::string, double>> hits = {
        {"a", 3}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 0.5}};
    // The best score last: no floor, or the highest score seen would be lost.
    ListSearcher s(hits, read);
    SortOrder order;
    order.Add(std::make_unique<SortScore>(false));
    TopNCollector c(3, 0, order);
    ASSERT_TRUE(c.Collect(Context::Background(), s, r).ok());
    // "a", "b" and "c" fill the top three, "d" ties with "a" but comes later and loses, and then
    // "e" pushes "a" out.
    EXPECT_EQ(idsOf(c.Results()), (std::vector<std::string>{"e", "b", "c"}));
    // The score 3 belongs to "a" and "d", neither of which is among the results.
    EXPECT_EQ(c.MaxScore(), 3.0);
  }
}

TEST(TopNCollector, LargeSizeGrowsThePool) {
  FakeIndexReader r(6000);
  auto hits = hitList(6000);
  ListSearcher s(hits);
  TopNCollector c(5000, 0, SortOrder::ScoreDescending());
  ASSERT_TRUE(c.Collect(Context::Background(), s, r).ok());
  EXPECT_EQ(c.Results().size(), 5000u);
  EXPECT_EQ(idsOf(c.Results()), expectedIds(hits, 5000, 0));
  // The 5000 results are all pool records held at the same time, so at least that many must have
  // been made.
  EXPECT_GT(c.PoolRecordsMade(), 1001u + 1u);
}

TEST(TopNCollector, PoolIsSizedForTheStoreAndTheSearcher) {
  FakeIndexReader r(100);
  ListSearcher s(hitList(100));
  TopNCollector c(10, 0, SortOrder::ScoreDescending());
  ASSERT_TRUE(c.Collect(Context::Background(), s, r).ok());
  // 11 held at most (size + 1), plus one for the searcher: losing hits went back to the pool.
  EXPECT_EQ(c.PoolRecordsMade(), 12u);
}

TEST(TopNCollector, CancelledContext) {
  FakeIndexReader r(5000);
  {
    ListSearcher s(hitList(10));
    Context ctx = Context::Background().WithCancel();
    ctx.Cancel();
    TopNCollector c(10, 0, SortOrder::ScoreDescending());
    Status st = c.Collect(ctx, s, r);
    // Ten hits are far fewer than the 1024 between checks, so this error shows that the context is
    // also looked at before that many have been read.
    EXPECT_TRUE(st.Is(ErrContextCanceled()));
    EXPECT_EQ(st.message(), "context canceled");
    EXPECT_TRUE(c.Results().empty());
  }
  {
    // Cancelled while collecting: seen at the next check, hit 1025.
    Context ctx = Context::Background().WithCancel();
    TopNCollector c(10, 0, SortOrder::ScoreDescending());
    auto handlerMaker =
        MakeDocumentMatchHandler([&](SearchContext& sctx) -> Result<MadeDocumentMatchHandler> {
          auto topN = MakeTopNDocumentMatchHandler(sctx);
          if (!topN)
            return topN.status();
          DocumentMatchHandler inner = topN->Handler;
          // Wraps the standard handler: it cancels at hit 3 but still passes every hit on. The
          // context is captured by reference and has to outlive Collect, while the inner handler
          // is copied. The null test covers calls that carry no hit.
          return MadeDocumentMatchHandler{[&ctx, inner](DocumentMatch* d) {
                                            if (d != nullptr && d->HitNumber == 3)
                                              ctx.Cancel();
                                            return inner(d);
                                          },
                                          false};
        });
    // Derived from the cancellable context, so cancelling that one is seen through this one as
    // well.
    Context withMaker = ctx.WithValue(std::string(MakeDocumentMatchHandlerKey), handlerMaker);
    ListSearcher s(hitList(3000));
    Status st = c.Collect(withMaker, s, r);
    EXPECT_TRUE(st.Is(ErrContextCanceled()));
    // The cancel at hit 3 goes unnoticed until 1024 hits have been counted.
    EXPECT_EQ(c.Total(), 1024u);
  }
  {
    // The same when reading blocks: the check still falls before hit 1025.
    Context ctx = Context::Background().WithCancel();
    TopNCollector c(10, 0, SortOrder::ScoreDescending());
    ListSearcher s(hitList(3000), true);
    int calls = 0;
    s.afterBlock_ = [&] {
      if (++calls == 2)
        ctx.Cancel();
    };
    Status st = c.Collect(ctx, s, r);
    EXPECT_TRUE(st.Is(ErrContextCanceled()));
    // The searcher's block sizes do not follow the 1024 step, yet the count must stop at exactly
    // the same hit as when reading one at a time.
    EXPECT_EQ(c.Total(), 1024u);
    EXPECT_TRUE(c.Results().empty());
  }
  {
    ListSearcher s(hitList(10));
    Context ctx =
        Context::Background().WithDeadline(Context::Clock::now() - std::chrono::seconds(1));
    TopNCollector c(10, 0, SortOrder::ScoreDescending());
    EXPECT_EQ(c.Collect(ctx, s, r).message(), "context deadline exceeded");
  }
}

TEST(TopNCollector, SearcherErrorsPublishNothing) {
  FakeIndexReader r(10);
  for (bool blocks : {false, true}) {
    ListSearcher s(hitList(10), blocks);
    // Both ways of reading deliver hits before failing: Next returns four, and the first block
    // also holds four, so the error comes on the following call. Those hits must not show up as
    // results.
    s.failAt_ = 4;
    TopNCollector c(10, 0, SortOrder::ScoreDescending());
    EXPECT_EQ(c.Collect(Context::Background(), s, r).message(), "searcher broke");
    EXPECT_TRUE(c.Results().empty());
  }
}

TEST(TopNCollector, SearchAfter) {
  FakeIndexReader r(25);
  auto hits = hitList(25);
  ListSearcher s(hits);
  // Size 100 exceeds the 25 hits, so a hit missing from the results was dropped by the after value
  // and not for lack of room.
  auto c = NewTopNCollectorAfter(100, SortOrder::ScoreDescending(), {"3"});
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE((*c)->Collect(Context::Background(), s, r).ok());
  // Only hits that rank after a score of 3 (hit number ties go to the after value).
  for (const DocumentMatch* d : (*c)->Results()) EXPECT_LT(d->Score, 3.0);
  // The after key needs a value for the sort's one criterion, so an empty key is refused.
  EXPECT_FALSE(NewTopNCollectorAfter(10, SortOrder::ScoreDescending(), {}).ok());
}

}  // namespace
}  // namespace trovel::search::collector
