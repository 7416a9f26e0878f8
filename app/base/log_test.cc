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
  EXPECT_EQ(messages, (std::vector<std::string>{"Bot started", "Error indexing x",
                                                "{https://h/p, t.jpg}"}));
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  std::string out = captureLog([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i)
          Log(std::string(200, static_cast<char>('a' + t)));
      });
    }
    for (auto& th : threads)
      th.join();
  });
  std::istringstream in(out);
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) {
    std::string body = l.substr(20);
    ASSERT_EQ(body.size(), 200u);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
  }
  EXPECT_EQ(lines, 400);
}

}  // namespace
}  // namespace app::base
