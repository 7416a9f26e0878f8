/*
 * Forks a child whose standard output and error are pipes, prepares its account, directory and
 * environment, then executes the program by its path. The parent drains both pipes together until
 * they end or the deadline passes, and then reaps the child and turns its wait status into one
 * number.
 */
#include "tests/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace tests {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const std::map<std::string, std::string>& env,
                         int timeoutSeconds, std::optional<Account> as) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
    return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(errPipe[0]);
    // The account changes before chdir, so entering the directory is already subject to that
    // account's permission bits.
    if (as && !BecomeAccount(*as))
      _exit(125);
    if (chdir(dir.c_str()) != 0)
      _exit(126);
    for (const auto& [k, v] : env) {
      if (v.empty())
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent holds a write end, read() on that pipe cannot report end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessResult r;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  const time_t deadline = time(nullptr) + timeoutSeconds;
  while (open > 0) {
    int remaining = static_cast<int>(deadline - time(nullptr));
    if (remaining <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, remaining * 1000) <= 0)
      continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll() skips negative descriptors, so the other pipe can still be drained.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0)
      close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed at the deadline gives 128 + 9 = 137.
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace tests
