// The process's signal handling, for both modes. Signals are never handled in signal context:
// InstallSignals blocks them in the calling thread (so in every thread started after it) and one
// thread of its own takes them with sigwait, so what a signal does is ordinary code that may lock,
// allocate and log.
//
// SIGPIPE is ignored: a write to a pipe or socket whose reader went away (standard error piped
// into a log collector that died, a peer that hung up) fails with EPIPE instead of killing the
// process, and a failed log write never stops it.
//
// SIGINT and SIGTERM ("stop signals") move the process through three phases:
//   - starting (from InstallSignals until StartServing): a stop signal ends the process at once,
//     with SignalOptions::ExitStatusWhileStarting, after the exit cleanups (below). Start-up has
//     nothing to save, and the index build or a hanging getMe would otherwise hold it for long.
//   - serving (from StartServing): the first stop signal requests StopToken() and is remembered
//     (StopSignal()); how the process winds down is up to whoever watches the token.
//   - stopping (after that first stop signal): a further stop signal ends the process at once with
//     status 1, after the exit cleanups, however far the winding down has come.
//
// Other signals (SIGHUP, say) are handled only when listed in SignalOptions::Extra, so that an
// unlisted one keeps its default action. A listed one runs the handler set with OnSignal, on the
// signal thread, one signal at a time; one that arrives while no handler is set is logged and
// otherwise ignored (a SIGHUP during start-up, before there is anything to reload).
//
// Exit cleanups: work to do when a signal ends the process at once, today the removal of
// temporary files being written (RemoveOnSignalExit). They run on the signal thread while every
// other thread still runs, under the lock that RemoveOnSignalExit takes, so a writer that has
// just renamed its file blocks on forgetting it until the process is gone.
//
// Every function here may be called from any thread once InstallSignals has run.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace app::base {

struct SignalOptions {
  // The exit status when a stop signal arrives before StartServing.
  int ExitStatusWhileStarting = 0;
  // Names the phase in the line logged then: "Stopped by SIGINT during start-up".
  std::string StartingPhase = "start-up";
  // Further signals to take on the signal thread (see OnSignal); SIGINT, SIGTERM and SIGPIPE are
  // always taken care of and must not be listed.
  std::vector<int> Extra;
};

// Once, on the main thread, before any other thread starts (a thread started earlier would not
// block the signals and could receive them with their default action). A second call does nothing.
void InstallSignals(const SignalOptions& options = {});

// Start-up is over: from now on the first stop signal requests StopToken() instead of ending the
// process.
void StartServing();

// Requested by the first stop signal while serving.
std::stop_token StopToken();

// The stop signal that requested StopToken() (SIGINT or SIGTERM), or 0 while none has.
int StopSignal();

// Runs `handler` on the signal thread for each `sig` (one of SignalOptions::Extra), replacing any
// earlier handler; an empty function clears it. The handler must return: the signal thread takes
// no further signal, stop signals included, until it does.
void OnSignal(int sig, std::function<void()> handler);

// "SIGINT", "SIGTERM", "SIGHUP", ... or "signal N", for log lines.
std::string SignalName(int sig);

// While alive, the file at `path` is removed if a signal ends the process at once. Destroy it
// (or call Release) once the file is renamed into place or removed by its writer.
class RemoveOnSignalExit {
 public:
  explicit RemoveOnSignalExit(std::string path);
  // Runs `create`, which makes the file and returns its path ("" when it made none), under the
  // lock the exit cleanups take: a signal that ends the process cannot fall between the file's
  // creation and its being known here, as it could when the path is passed once the file exists.
  explicit RemoveOnSignalExit(const std::function<std::string()>& create);
  ~RemoveOnSignalExit() { Release(); }
  RemoveOnSignalExit(const RemoveOnSignalExit&) = delete;
  RemoveOnSignalExit& operator=(const RemoveOnSignalExit&) = delete;

  // Forgets the path; idempotent.
  void Release();

 private:
  uint64_t id_ = 0;  // 0 once released
};

}  // namespace app::base
