// Each case runs in a forked child, since signal handling is process-wide and ends processes.
// The child reports over a pipe (its log goes there too); the parent sends the signals.
#include "app/base/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "app/base/log.h"

namespace app::base {
namespace {

// Two pipes join the processes: `up` carries the child's reports and its log to the parent, `down`
// carries one-byte cues back. As reports and log share a pipe, ReadUntil finds text from either.
// The destructor kills and reaps a child that Wait has not collected, so a failed assertion leaves
// no process behind.
class Child {
 public:
  // Forks; the child runs `body(toParent, fromParent)` and exits with its result.
  explicit Child(const std::function<int(int, int)>& body) {
    int up[2], down[2];
    EXPECT_EQ(pipe(up), 0);
    EXPECT_EQ(pipe(down), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      SetLogFdForTesting(up[1]);
      // _exit skips the static destructors and exit handlers copied from the test runner, which
      // belong to the parent.
      _exit(body(up[1], down[0]));
    }
    // The parent has to drop its copy of the write end: while one is open, read never reports end
    // of file, and ReadUntil would sit out its timeout after the child has died.
    close(up[1]);
    close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(fromChild_);
    close(toChild_);
  }
  // Reads what the child writes until `text` has appeared (false at end of file or after 30 s).
  bool ReadUntil(std::string_view text) {
    // Nothing is consumed from received_, so a text split over two reads is still found, and one
    // that arrived earlier together with other output matches at once.
    while (received_.find(text) == std::string::npos) {
      struct pollfd p = {fromChild_, POLLIN, 0};
      if (poll(&p, 1, 30'000) <= 0)
        return false;
      char buf[512];
      ssize_t n = read(fromChild_, buf, sizeof buf);
      if (n <= 0)
        return false;
      received_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void Tell(char c) { EXPECT_EQ(write(toChild_, &c, 1), 1); }
  void Signal(int sig) { EXPECT_EQ(kill(pid_, sig), 0); }
  // The exit status, or 128 + the signal that ended the child.
  int Wait() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    // The pid is reaped and may be given to another process, so the destructor must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& Received() const { return received_; }

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
  int toChild_ = -1;
  std::string received_;
};

void say(int fd, std::string_view text) { (void)!write(fd, text.data(), text.size()); }

// End of file and a read error both give '\0', which no test sends as a cue.
char hear(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : '\0';
}

[[noreturn]] void blockForever() {
  for (;;) pause();
}

// Called before the fork, so the pid in the name is the parent's and both processes use the same
// path. The temporary stream closes at the end of its statement, so the file is complete by then.
std::filesystem::path scratchFile(std::string_view name) {
  auto p = std::filesystem::temp_directory_path() /
           ("signals_test_" + std::to_string(getpid()) + "_" + std::string(name));
  std::ofstream(p) << "partial";
  return p;
}

TEST(Signals, StopSignalWhileStartingExitsAtOnceAndRemovesTheRegisteredFiles) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(SignalName(sig));
    const auto registered = scratchFile("registered");
    const auto released = scratchFile("released");
    Child child([&](int up, int) -> int {
      InstallSignals({.ExitStatusWhileStarting = 7, .StartingPhase = "the test", .Extra = {}});
      RemoveOnSignalExit keep(registered.string());
      RemoveOnSignalExit forget(released.string());
      // The released path must survive the exit, which shows that the cleanup removes what is
      // still registered and nothing else.
      forget.Release();
      say(up, "ready\n");
      blockForever();
    });
    ASSERT_TRUE(child.ReadUntil("ready\n"));
    child.Signal(sig);
    EXPECT_EQ(child.Wait(), 7);
    // Reading after Wait works because the pipe keeps what the child wrote; past that, its closed
    // end gives end of file instead of a wait.
    EXPECT_TRUE(child.ReadUntil("Stopped by " + SignalName(sig) + " during the test"))
        << child.Received();
    EXPECT_FALSE(std::filesystem::exists(registered));
    EXPECT_TRUE(std::filesystem::exists(released));
    std::filesystem::remove(released);
  }
}

TEST(Signals, FirstStopSignalWhileServingRequestsStopTheSecondExitsAtOnce) {
  const int kCases[][2] = {{SIGTERM, SIGINT}, {SIGINT, SIGINT}, {SIGTERM, SIGTERM}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(SignalName(c[0]) + " then " + SignalName(c[1]));
    const auto temp = scratchFile("temp");
    Child child([&](int up, int) -> int {
      InstallSignals();
      StartServing();
      say(up, "serving\n");
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate stays false, so the stop request alone ends this wait.
      cv.wait(lock, StopToken(), [] { return false; });
      // Winding down that never ends: only the second signal can end the process.
      RemoveOnSignalExit keep(temp.string());
      say(up, fmt::format("stopped by {}\n", StopSignal()));
      blockForever();
    });
    ASSERT_TRUE(child.ReadUntil("serving\n"));
    child.Signal(c[0]);
    // The second signal is sent once the first is known to be taken. Two pending signals of the
    // same number merge into one, and the child would then never see a second. The file is also
    // registered before this line is written.
    ASSERT_TRUE(child.ReadUntil(fmt::format("stopped by {}\n", c[0]))) << child.Received();
    child.Signal(c[1]);
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_TRUE(child.ReadUntil("Second stop signal (" + SignalName(c[1]) + "): exiting at once"))
        << child.Received();
    EXPECT_FALSE(std::filesystem::exists(temp));
    std::filesystem::remove(temp);
  }
}

TEST(Signals, ExtraSignalRunsItsHandlerAndIsIgnoredWithoutOne) {
  Child child([](int up, int down) -> int {
    InstallSignals({.ExitStatusWhileStarting = 3, .StartingPhase = "start-up", .Extra = {SIGHUP}});
    say(up, "ready\n");
    // Holds the child until the parent has seen the first SIGHUP ignored, so that the handler
    // cannot be in place too early.
    if (hear(down) != 'h')
      return 10;
    OnSignal(SIGHUP, [up] { say(up, "reloaded\n"); });
    say(up, "handled\n");
    blockForever();
  });
  ASSERT_TRUE(child.ReadUntil("ready\n"));
  child.Signal(SIGHUP);
  ASSERT_TRUE(child.ReadUntil("Ignored SIGHUP")) << child.Received();
  child.Tell('h');
  ASSERT_TRUE(child.ReadUntil("handled\n"));
  child.Signal(SIGHUP);
  ASSERT_TRUE(child.ReadUntil("reloaded\n")) << child.Received();
  child.Signal(SIGTERM);
  // StartServing was never called, so SIGTERM still ends the process with the start-up status, 3.
  EXPECT_EQ(child.Wait(), 3);
}

TEST(Signals, WritesToAPipeWithoutReaderFailInsteadOfKillingTheProcess) {
  Child child([](int up, int) {
    InstallSignals();
    int fds[2];
    if (pipe(fds) != 0)
      return 10;
    // With its one read end closed, the pipe fails each write with EPIPE. Were SIGPIPE not
    // ignored, the child would die here and Wait would return 128 plus the signal's number instead
    // of 0.
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1 || errno != EPIPE)
      return 11;
    SetLogFdForTesting(fds[1]);
    Log("nobody reads this");
    SetLogFdForTesting(up);
    Log("still here");
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(child.ReadUntil("still here"));
}

}  // namespace
}  // namespace app::base
