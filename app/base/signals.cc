/*
 * Takes signals on one dedicated thread with sigwait, so the reactions are ordinary code that may
 * lock and log, which an asynchronous signal handler may not. InstallSignals must run before other
 * threads start, and StartServing once start-up is done. The phase decides what SIGINT or SIGTERM
 * does: exit during start-up, request a stop while serving, exit at once when already stopping.
 * Other waited-for signals go to the handlers set with OnSignal.
 */
#include "app/base/signals.h"

#include <signal.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "app/base/log.h"

namespace app::base {
namespace {

// Moves only forward, in this order.
enum class Phase { kStarting, kServing, kStopping };

struct State {
  // Guards every member below. The signal thread holds it while it ends the process, so nothing
  // changes phase, sets a handler or forgets a file meanwhile.
  std::mutex mu;
  bool installed = false;
  Phase phase = Phase::kStarting;
  int exitStatusWhileStarting = 0;
  std::string startingPhase;
  // 0 until a stop signal arrives while serving.
  int stopSignal = 0;
  std::map<int, std::function<void()>> handlers;
  std::map<uint64_t, std::string> removeOnExit;
  // Starts at 1 because an id of 0 means "nothing registered" to Release.
  uint64_t nextRemoveID = 1;
  // Not guarded: requested once, read by any thread.
  std::stop_source stop;
};

// Never destroyed: the signal thread may use it while static destructors run at exit.
State& state() {
  static State* const s = new State;
  return *s;
}

// REQUIRES: s.mu held.
[[noreturn]] void exitNow(State& s, int status) {
  // _exit runs no destructors or atexit functions, so the files must be removed here.
  for (const auto& [id, path] : s.removeOnExit) ::unlink(path.c_str());
  ::_exit(status);
}

void onStopSignal(int sig) {
  State& s = state();
  std::unique_lock lock(s.mu);
  switch (s.phase) {
    case Phase::kStarting:
      // Logged under the lock, so that start-up cannot reach StartServing (and report itself
      // started) in between. No thread takes the lock while holding the log's.
      Logf("Stopped by {} during {}", SignalName(sig), s.startingPhase);
      exitNow(s, s.exitStatusWhileStarting);
    case Phase::kServing:
      s.phase = Phase::kStopping;
      s.stopSignal = sig;
      // request_stop runs the registered stop callbacks on this thread. The mutex is not
      // recursive, so one that calls StopSignal would deadlock if it were still held. The signal
      // is stored first, so such a callback already sees it.
      lock.unlock();
      Logf("Stopping on {}; a second one ends the process at once", SignalName(sig));
      s.stop.request_stop();
      return;
    case Phase::kStopping:
      LogWithoutLock(fmt::format("Second stop signal ({}): exiting at once", SignalName(sig)));
      exitNow(s, 1);
  }
}

void onOtherSignal(int sig) {
  State& s = state();
  std::function<void()> handler;
  {
    // Copies the handler so that it runs without the lock and may itself call OnSignal.
    std::scoped_lock lock(s.mu);
    if (auto it = s.handlers.find(sig); it != s.handlers.end())
      handler = it->second;
  }
  if (!handler) {
    Logf("Ignored {}: nothing handles it yet", SignalName(sig));
    return;
  }
  // Runs on the signal thread: until it returns no further signal is taken, SIGTERM included.
  handler();
}

}  // namespace

void InstallSignals(const SignalOptions& options) {
  State& s = state();
  {
    std::scoped_lock lock(s.mu);
    if (s.installed)
      return;
    s.installed = true;
    s.exitStatusWhileStarting = options.ExitStatusWhileStarting;
    s.startingPhase = options.StartingPhase;
  }
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (int sig : options.Extra) sigaddset(&set, sig);
  // New threads inherit this mask. A thread started earlier keeps its own and could still receive
  // these signals with their default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0)
        continue;
      if (sig == SIGINT || sig == SIGTERM)
        onStopSignal(sig);
      else
        onOtherSignal(sig);
    }
  }).detach();
}

void StartServing() {
  State& s = state();
  std::scoped_lock lock(s.mu);
  if (s.phase == Phase::kStarting)
    s.phase = Phase::kServing;
}

std::stop_token StopToken() { return state().stop.get_token(); }

int StopSignal() {
  State& s = state();
  std::scoped_lock lock(s.mu);
  return s.stopSignal;
}

// An empty handler removes the entry. A call already copied by the signal thread can still run
// after this returns.
void OnSignal(int sig, std::function<void()> handler) {
  State& s = state();
  std::scoped_lock lock(s.mu);
  if (handler)
    s.handlers[sig] = std::move(handler);
  else
    s.handlers.erase(sig);
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    default:
      return fmt::format("signal {}", sig);
  }
}

RemoveOnSignalExit::RemoveOnSignalExit(std::string path) {
  State& s = state();
  std::scoped_lock lock(s.mu);
  id_ = s.nextRemoveID++;
  s.removeOnExit.emplace(id_, std::move(path));
}

// Runs create under the lock, so a signal exit cannot fall between making the file and registering
// it. For the same reason create must not call anything here that locks, such as OnSignal. An
// empty path registers nothing.
RemoveOnSignalExit::RemoveOnSignalExit(const std::function<std::string()>& create) {
  State& s = state();
  std::scoped_lock lock(s.mu);
  std::string path = create();
  if (path.empty())
    return;
  id_ = s.nextRemoveID++;
  s.removeOnExit.emplace(id_, std::move(path));
}

// Forgets the path without deleting the file. Clearing the id makes a second call do nothing.
void RemoveOnSignalExit::Release() {
  if (id_ == 0)
    return;
  State& s = state();
  std::scoped_lock lock(s.mu);
  s.removeOnExit.erase(id_);
  id_ = 0;
}

}  // namespace app::base
