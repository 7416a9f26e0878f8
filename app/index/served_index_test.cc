/*
 * Checks index reloading with real files in temporary directories and a real worker thread. A test
 * loads a file into the holder, rewrites or removes it, requests a reload and calls WaitIdle
 * before reading outcomes, log and search results. The holder and whatever the callbacks capture
 * are declared before the reloader, so its destructor joins the thread while they still exist. One
 * test holds the loader at a gate to count folded requests; another runs searches against repeated
 * swaps.
 */
#include "app/index/served_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/log_capture.h"

namespace app::index {
namespace {

// A quote file in a directory of its own, rewritten at will.
class QuoteFile {
 public:
  QuoteFile() {
    // Process id plus counter keeps directories apart, both between fixtures in one run and
    // between test processes running side by side.
    static int n = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("served_index_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(dir_);
  }
  ~QuoteFile() { std::filesystem::remove_all(dir_); }
  std::string Path() const { return (dir_ / "quotes.json").string(); }
  void Write(std::string_view text) const {
    // Written beside, then renamed, as the updater does: a reader never sees half a file.
    const auto tmp = dir_ / "quotes.json.tmp";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename.
    std::ofstream(tmp) << text;
    std::filesystem::rename(tmp, Path());
  }

 private:
  std::filesystem::path dir_;
};

constexpr std::string_view kAlpha = R"([{"quote":"alpha word","page":"/a","thumb_url":""}])";
constexpr std::string_view kBeta =
    R"([{"quote":"beta word","page":"/b","thumb_url":""},{"quote":"gamma","page":"/g"}])";

std::vector<std::string> pages(const QuoteIndex& index, std::string_view text) {
  std::vector<std::string> out;
  // A failed search gives an empty list, so the comparison with the expected pages fails in the
  // calling test.
  if (auto found = index.Search(text); found.ok()) {
    for (const auto& q : *found) out.push_back(q.Page);
  }
  return out;
}

std::shared_ptr<const QuoteIndex> mustLoad(const QuoteFile& file) {
  auto index = LoadQuoteIndex(file.Path());
  EXPECT_TRUE(index.ok()) << index.status();
  return index.ok() ? *index : nullptr;
}

TEST(QuoteReloader, NewSearchesSeeTheNewIndexWhileARunningSearchKeepsTheOld) {
  tests::LogCapture log;
  QuoteFile file;
  file.Write(kAlpha);
  ServedQuoteIndex served(mustLoad(file));
  // Filled on the reload thread without a lock of its own; reading it after WaitIdle is ordered by
  // the reloader's mutex.
  std::vector<ReloadOutcome> outcomes;
  QuoteReloader reloader(
      served, [&] { return LoadQuoteIndex(file.Path()); },
      [&](const ReloadOutcome& o) { outcomes.push_back(o); });

  std::shared_ptr<const QuoteIndex> running = served.Current();  // a search under way
  std::weak_ptr<const QuoteIndex> old = running;
  file.Write(kBeta);
  reloader.Request();
  EXPECT_EQ(reloader.WaitIdle(), 1u);

  EXPECT_EQ(pages(*served.Current(), "word"), std::vector<std::string>{"/b"});
  EXPECT_EQ(pages(*running, "word"), std::vector<std::string>{"/a"});
  // The holder has already swapped to the new index, so this drops the last owner; old is weak and
  // keeps nothing alive.
  running.reset();
  EXPECT_TRUE(old.expired());  // freed by the last search that held it

  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].OK);
  EXPECT_EQ(outcomes[0].Quotes, 2u);
  EXPECT_EQ(outcomes[0].Documents, 2u);
  EXPECT_EQ(log.Count("Reloaded the quote file: 2 quotes, 2 documents, in "), 1u) << log.Text();
}

TEST(QuoteReloader, ABrokenFileKeepsTheOldIndexServing) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> content;  // none: the file is removed
    std::string_view logged;
  };
  // One case fails at open, one inside an unfinished string, and one is well-formed JSON whose top
  // level is an object instead of a list.
  const Case kCases[] = {
      {"missing", std::nullopt, "Could not open quote file: "},
      {"truncated", R"([{"quote":"beta)", "Could not Unmarshal  quote file: "},
      {"not a list", R"({"quote":"beta"})", "Could not Unmarshal  quote file: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tests::LogCapture log;
    QuoteFile file;
    file.Write(kAlpha);
    ServedQuoteIndex served(mustLoad(file));
    // Holding the pointer keeps the address from being reused, so the equality below really means
    // the same index.
    const auto before = served.Current();
    std::vector<ReloadOutcome> outcomes;
    QuoteReloader reloader(
        served, [&] { return LoadQuoteIndex(file.Path()); },
        [&](const ReloadOutcome& o) { outcomes.push_back(o); });
    if (c.content)
      file.Write(*c.content);
    else
      std::filesystem::remove(file.Path());
    reloader.Request();
    reloader.WaitIdle();

    EXPECT_EQ(served.Current(), before);
    EXPECT_EQ(pages(*served.Current(), "word"), std::vector<std::string>{"/a"});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].OK);
    EXPECT_EQ(outcomes[0].Quotes, 1u);
    EXPECT_EQ(log.Count(c.logged), 1u) << log.Text();
    EXPECT_EQ(log.Count("Reload failed after "), 1u) << log.Text();
    EXPECT_EQ(log.Count("still serving the previous 1 quotes"), 1u) << log.Text();
  }
}

TEST(QuoteReloader, RequestsDuringAReloadMakeExactlyOneMore) {
  tests::LogCapture log;
  QuoteFile file;
  file.Write(kAlpha);
  ServedQuoteIndex served(mustLoad(file));
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0, inside = 0, maxInside = 0;
  bool release = false;
  QuoteReloader reloader(served, [&]() -> trovel::Result<std::shared_ptr<const QuoteIndex>> {
    {
      std::unique_lock lock(mu);
      ++entered;
      // The counters change under mu; the peak goes above 1 only if two loads overlap.
      maxInside = std::max(maxInside, ++inside);
      cv.notify_all();
      // release stays true once set, so the second load passes straight through.
      cv.wait(lock, [&] { return release; });
    }
    auto index = LoadQuoteIndex(file.Path());
    std::scoped_lock lock(mu);
    --inside;
    return index;
  });
  reloader.Request();
  {
    std::unique_lock lock(mu);
    // Once the loader is entered, the first request has been taken. Without this wait the later
    // three could fold into it and give one reload instead of two.
    cv.wait(lock, [&] { return entered == 1; });
  }
  // Three signals while the first reload is held inside its load.
  for (int i = 0; i < 3; ++i) reloader.Request();
  {
    std::scoped_lock lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(reloader.WaitIdle(), 2u);
  std::scoped_lock lock(mu);
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(maxInside, 1);
}

TEST(QuoteReloader, SearchesDuringReloadsEachRunOnOneWholeIndex) {
  tests::LogCapture log;
  QuoteFile file;
  file.Write(kAlpha);
  ServedQuoteIndex served(mustLoad(file));
  QuoteReloader reloader(served, [&] { return LoadQuoteIndex(file.Path()); });
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 4; ++t) {
    searchers.emplace_back([&] {
      while (!done.load()) {
        // Both files hold one "word" quote: a search sees exactly one, never a mix or none.
        auto index = served.Current();
        auto found = pages(*index, "word");
        // Page and size must agree: "/a" belongs to an index of 1 quote, "/b" to one of 2.
        const bool whole = found.size() == 1 && index->Videos.size() == (found[0] == "/a" ? 1 : 2);
        if (!whole)
          ++bad;
      }
    });
  }
  for (int i = 0; i < 12; ++i) {
    file.Write(i % 2 == 0 ? kBeta : kAlpha);
    reloader.Request();
    // Waiting here keeps requests from folding, so there are 12 reloads; the last, i = 11, is odd
    // and loads kAlpha, hence "/a" at the end.
    reloader.WaitIdle();
  }
  done.store(true);
  for (auto& t : searchers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(pages(*served.Current(), "word"), std::vector<std::string>{"/a"});
}

}  // namespace
}  // namespace app::index
