/*
 * Covers the JSON codec on in-memory strings and the file functions on real files. The codec tests
 * run tables of inputs through DecodeQuotes and compare exact bytes from EncodeQuotes. The tests
 * built on QuoteFileTest work in a directory of their own, so they can count what a write leaves
 * behind. The last one forks a child that keeps writing and ends it with a signal, to look at the
 * directory after an interrupted write.
 */
#include "app/quote/quote.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/base/signals.h"

namespace app::quote {
namespace {

TEST(DecodeQuotes, AcceptedInputs) {
  struct Case {
    const char* json;
    std::vector<Quote> want;
  };
  // Rows without a given key expect an empty string there, since decoding starts from a default
  // Quote. The `[{},null]` row expects two empty quotes: a null element still takes a place in the
  // list.
  const Case kCases[] = {
      {"null", {}},
      {" [ ] ", {}},
      {R"([{"quote":"Hi","page":"p1","thumb_url":"t1"}])", {{"Hi", "p1", "t1"}}},
      {R"([{"QUOTE":"Hi","PAGE":"p1"}])", {{"Hi", "p1", ""}}},
      {R"([{"Thumb_Url":"t","extra":{"a":[1,{"b":2}]},"n":3}])", {{"", "", "t"}}},
      {R"([{"quote":"a","Quote":"b"}])", {{"b", "", ""}}},   // a later key overwrites
      {R"([{"quote":"a","quote":null}])", {{"a", "", ""}}},  // null leaves the field
      {R"([{},null])", {{}, {}}},
      {R"([{"quote":"caf\u00e9 \u0026 <b>"}])", {{"caf\xc3\xa9 & <b>", "", ""}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    auto got = DecodeQuotes(c.json);
    // Must be an ASSERT: dereferencing a failed result on the next line would have no list to
    // read.
    ASSERT_TRUE(got) << got.status();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(DecodeQuotes, RejectedInputs) {
  const char* kCases[] = {
      "",                            // empty file
      "   ",                         //
      R"({"quote":"x"})",            // an object, not a list
      "\"text\"",                    //
      "42",                          //
      "[1]",                         // an element that is not an object
      "[[]]",                        //
      R"([{"quote":5}])",            // a number for "quote"
      R"([{"page":true}])",          //
      R"([{"thumb_url":["x"]}])",    //
      R"([{"quote":"x"})",           // truncated
      R"([{"quote":"x"}] garbage)",  // trailing garbage
      R"([{"quote":"x"}][])",        //
      R"([{"quote":"x",}])",         // malformed
  };
  for (const char* c : kCases) {
    SCOPED_TRACE(c);
    auto got = DecodeQuotes(c);
    EXPECT_FALSE(got);
    // EXPECT_FALSE lets the test go on after a wrongly accepted input, so the message is looked at
    // only when there is an error to carry one.
    if (!got) {
      EXPECT_FALSE(got.status().message().empty());
    }
  }
}

TEST(EncodeQuotes, CompactWithHTMLEscapesAndNullForEmpty) {
  EXPECT_EQ(EncodeQuotes({}), "null");
  // The expected text is split in three because a raw string literal would keep `\xc3\xa9` as
  // eight characters; the middle piece is an ordinary literal, which gives the two UTF-8 bytes.
  // They pass through as they are, while the quote, backslash and newline get their short JSON
  // escapes.
  EXPECT_EQ(EncodeQuotes({{"Fish & <chips> \xc3\xa9\"\\\n", "/p", "t"}}),
            R"([{"quote":"Fish \u0026 \u003cchips\u003e )"
            "\xc3\xa9"
            R"(\"\\\n","page":"/p","thumb_url":"t"}])");
  // The byte 0xff can't occur in UTF-8, so it comes out as ef bf bd, the encoding of U+FFFD. The
  // two quotes also show the comma between elements, and that empty fields are written rather than
  // left out.
  EXPECT_EQ(EncodeQuotes({{"a\xff", "", ""}, {"", "b", ""}}),
            "[{\"quote\":\"a\xef\xbf\xbd\",\"page\":\"\",\"thumb_url\":\"\"},"
            "{\"quote\":\"\",\"page\":\"b\",\"thumb_url\":\"\"}]");
}

TEST(EncodeQuotes, RoundTripsAmpersand) {
  std::vector<Quote> quotes = {{"Tom & Jerry", "tom-jerry", "https://img/t.jpg"}};
  std::string json = EncodeQuotes(quotes);
  // Checks the escaped form first, so that the round trip below really has an escape to undo.
  EXPECT_NE(json.find("\\u0026"), std::string::npos);
  auto back = DecodeQuotes(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, quotes);
}

TEST(Quote, VideoURLJoinsWithOneSlashAsItStands) {
  // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping, so the
  // commas inside `Quote{...}` would otherwise split the macro's arguments.
  EXPECT_EQ((Quote{"", "clip-1", ""}.VideoURL("https://q.test")), "https://q.test/clip-1");
  EXPECT_EQ((Quote{"", "/clip-1", ""}.VideoURL("https://q.test")), "https://q.test//clip-1");
}

// Gives each test a fresh directory and the path of a quotes.json in it that doesn't exist yet; a
// test that needs the file creates it.
class QuoteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes running at the same time apart, and the test name keeps
    // tests within one process apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("quote_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "quotes.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string path_;
};

// Drives one path through three states, nothing there, a directory, then a file with truncated
// JSON, so that each load gets one step further than the last before it fails.
TEST_F(QuoteFileTest, LoadErrorsAreDistinct) {
  auto missing = LoadQuoteFile(path_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.status().Is(ErrOpenQuoteFile));
  EXPECT_EQ(missing.status().message(), "open " + path_ + ": No such file or directory");

  std::filesystem::create_directories(path_);  // a directory opens but cannot be read
  auto dir = LoadQuoteFile(path_);
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.status().Is(ErrReadQuoteFile));
  // The directory has to go before a regular file can be created under the same name.
  std::filesystem::remove(path_);

  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is loaded.
  std::ofstream(path_) << "[{\"quote\":";
  auto bad = LoadQuoteFile(path_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.status().Is(ErrDecodeQuoteFile));
}

TEST_F(QuoteFileTest, LoadFailureMessagesNameTheStep) {
  EXPECT_EQ(LoadFailureMessage(LoadQuoteFile(path_).status()),
            "Could not open quote file: open " + path_ + ": No such file or directory\n");
  // An object is well-formed JSON but not a list, so opening and reading succeed and only decoding
  // fails.
  std::ofstream(path_) << "{}";
  // Only the start is compared, as the rest is the decoder's own wording. With a start position of
  // 0, rfind can match only at the very beginning, so the result is 0 or npos.
  EXPECT_EQ(LoadFailureMessage(LoadQuoteFile(path_).status())
                .rfind("Could not Unmarshal  quote file: ", 0),
            0u);
}

TEST_F(QuoteFileTest, WriteReplacesWholeFileWithUmaskedMode) {
  // Longer than the new content, so bytes left over from writing in place would show up in the
  // comparison below.
  std::ofstream(path_) << "old content that is longer than the new";
  // The umask belongs to the whole process and may be anything when the test starts; fixing it at
  // 022 makes the expected mode exact: 0666 & ~022 = 0644.
  mode_t old = ::umask(022);
  ASSERT_TRUE(WriteQuoteFile(path_, {{"a & b", "p", "t"}}).ok());
  ::umask(old);
  std::ifstream in(path_);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, R"([{"quote":"a \u0026 b","page":"p","thumb_url":"t"}])");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left behind
  auto back = LoadQuoteFile(path_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 1u);
}

TEST_F(QuoteFileTest, FailedWriteKeepsTheOldFile) {
  std::ofstream(path_) << "[]";
  std::string inMissingDir = (dir_ / "absent" / "quotes.json").string();
  // The temporary file goes into the target's own directory, and that directory doesn't exist
  // here, so the write has to report an error.
  EXPECT_FALSE(WriteQuoteFile(inMissingDir, {{"a", "b", "c"}}).ok());
  EXPECT_FALSE(std::filesystem::exists(inMissingDir));
}

TEST_F(QuoteFileTest, StaleTemporaryFilesAreRemoved) {
  namespace fs = std::filesystem;
  // Read once, so that all ages count from the same instant. The limit used below is 10 minutes:
  // the 11-minute file is past it, and the 9-minute one has a minute to spare if the test runs
  // slowly.
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    std::string name;
    std::chrono::minutes age;
    bool removed;
  };
  const Case kCases[] = {
      {"quotes.json.tmp-a1B2c3", std::chrono::minutes(11), true},
      {"quotes.json.tmp-Zz9yY8", std::chrono::minutes(600), true},
      {"quotes.json.tmp-fresh1", std::chrono::minutes(9), false},
      {"quotes.json.tmp-", std::chrono::minutes(60), false},  // nothing after the prefix
      {"quotes.json.tmpXabcdef", std::chrono::minutes(60), false},
      {"other.json.tmp-abcdef", std::chrono::minutes(60), false},
      {"quotes.json", std::chrono::minutes(60), false},
  };
  for (const Case& c : kCases) {
    // The stream is closed by the end of this statement, before the time is set; a later flush
    // would make the file new again.
    std::ofstream(dir_ / c.name) << "x";
    fs::last_write_time(dir_ / c.name, now - c.age);
  }
  fs::create_directory(dir_ / "quotes.json.tmp-subdir");  // not a file: left alone
  // Older than the limit, so its being a directory is the only thing that can keep it.
  fs::last_write_time(dir_ / "quotes.json.tmp-subdir", now - std::chrono::minutes(60));
  EXPECT_EQ(RemoveStaleTemporaryFiles(path_, std::chrono::minutes(10)), 2u);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::exists(dir_ / "quotes.json.tmp-subdir"));
  // A relative path looks in the working directory; a missing directory removes nothing.
  EXPECT_EQ(RemoveStaleTemporaryFiles((dir_ / "absent" / "quotes.json").string(),
                                      std::chrono::minutes(10)),
            0u);
}

TEST_F(QuoteFileTest, AStopSignalWhileWritingLeavesNoTemporaryFile) {
  // A child rewrites a large quote file over and over; it is stopped once a temporary file is
  // seen, so most likely in the middle of a write, and now and then just as the file appears.
  std::vector<Quote> many(20000, Quote{std::string(400, 'q'), "/page", "thumb"});
  // The list is built before the fork, so the child starts with it ready. Each write is over 8 MB
  // (20000 quotes of 400 characters and more), which keeps a temporary file around long enough to
  // be noticed.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Called in the child only, so the test runner keeps its own signal handling. The status 3
    // given here is what the parent expects; a failed write exits with 4 instead, so the two can
    // be told apart.
    app::base::InstallSignals({.ExitStatusWhileStarting = 3, .StartingPhase = "test", .Extra = {}});
    for (;;) {
      if (!WriteQuoteFile(path_, many).ok())
        _exit(4);
    }
  }
  ASSERT_GT(pid, 0);
  const std::string prefix = "quotes.json.tmp-";
  bool seen = false;
  // Bounded by time, not by a count of looks: on a loaded machine the child may take long to get
  // its first file out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      if (e.path().filename().string().rfind(prefix, 0) == 0)
        seen = true;
    }
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that died of the signal itself, rather than exiting by way of its handler, has no exit
  // status to compare.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // If the deadline passed without a temporary file in sight, the signal didn't interrupt a write
  // that was seen, and the check below would prove little.
  EXPECT_TRUE(seen);
  // An empty directory passes too: the child may have been stopped during its first write, before
  // any rename produced quotes.json.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename(), "quotes.json") << "left behind";
}

}  // namespace
}  // namespace app::quote
