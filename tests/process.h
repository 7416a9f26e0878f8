// Runs a program as a child process for tests: arguments, environment additions, working
// directory, and its exit status and captured standard output and error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/nobody.h"

namespace tests {

struct ProcessResult {
  int exitStatus = -1;  // the exit code, or 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `dir`, the environment being this process's plus `env` (an empty
// value unsets the variable). Kills the child after `timeoutSeconds`. With `as`, the child takes
// that account (tests/nobody.h) before it runs the program; exit status 125 when it cannot.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const std::map<std::string, std::string>& env = {},
                         int timeoutSeconds = 30, std::optional<Account> as = std::nullopt);

}  // namespace tests
