/*
 * Points the process log at a pipe and checks the bytes that come out: the date prefix, the
 * escapes, and whole lines under concurrent writers. Each test logs inside captureLog, which swaps
 * the process-wide log descriptor, so two captures must not overlap. The prefix "YYYY/MM/DD
 * HH:MM:SS " is 20 bytes long, which is why messages are read from offset 20.
 */
#include "app/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace app::base {
namespace {

// Runs `body` with the log going into a pipe and returns what it wrote.
template <typename F>
std::string captureLog(F body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::string out;
  std::thread reader([&] {  // drains the pipe while the body writes, so writers never block
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<size_t>(n));
  });
  SetLogFdForTesting(fds[1]);
  body();
  // The log leaves the pipe before its write end closes, so no line goes to a closed descriptor.
  // The close must come before join: the reader's loop ends only at end of file.
  SetLogFdForTesting(STDERR_FILENO);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  return out;
}

TEST(Log, LinesCarryLocalDateAndTimeAndEndInOneNewline) {
  std::string out = captureLog([] {
    Log("Bot started");
    Log("Error indexing x\n");
    Logf("{{{}, {}}}", "https://h/p", "t.jpg");
  });
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");
  std::istringstream in(out);
  std::vector<std::string> messages;
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    messages.push_back(m[1]);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Bot started", "Error indexing x", "{https://h/p, t.jpg}"}));
}

TEST(Log, ControlCharactersAreEscapedSoOneMessageIsOneLine) {
  struct Case {
    std::string message;
    std::string written;  // after the date and time
  };
  const Case kCases[] = {
      {"quote\n2031/01/01 00:00:00 Bot started", "quote\\n2031/01/01 00:00:00 Bot started"},
      {"a\r\nb\tc\n", "a\\r\\nb\\tc"},  // the final newline is the line's own
      {"x\n\n", "x\\n"},
      {std::string("nul\0bell\a esc\x1b[2J del\x7f", 22), "nul\\x00bell\\x07 esc\\x1b[2J del\\x7f"},
      {"c1 \xc2\x85 \xc2\x9b sep \xe2\x80\xa8 \xe2\x80\xa9",
       "c1 \\u0085 \\u009b sep \\u2028 \\u2029"},
      {"kept: é \xc2\xa0 \xe2\x80\xa6 \\n \xff", "kept: é \xc2\xa0 \xe2\x80\xa6 \\n \xff"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.written);
    std::string out = captureLog([&] { Log(c.message); });
    // The shortest line, for an empty message, is 20 bytes of prefix and a newline. substr(20)
    // would throw on anything shorter than the prefix.
    ASSERT_GE(out.size(), 21u);
    EXPECT_EQ(out.substr(20), c.written + "\n");
  }
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  std::string out = captureLog([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) Log(std::string(200, static_cast<char>('a' + t)));
      });
    }
    for (auto& th : threads) th.join();
  });
  std::istringstream in(out);
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) {
    std::string body = l.substr(20);
    ASSERT_EQ(body.size(), 200u);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
  }
  // 8 threads of 50 lines each.
  EXPECT_EQ(lines, 400);
}

}  // namespace
}  // namespace app::base
