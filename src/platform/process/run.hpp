#pragma once
// Runs an outside command to its end, with a time limit:
//
//   auto ran = RunCommand("aglio", {"-i", in, "-o", out}, {.time_limit =
//   std::chrono::seconds(60)}); if (!ran) ...;                 // not found, could not start,
//   killed at the time limit if (ran->exit_status != 0) ... // ran->output: what it wrote to
//   standard output and error
//
// The command is looked up on the search path (PATH) unless it holds a "/". It gets no
// standard input and runs in a process group of its own, which is killed as a whole when the
// time limit passes.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::process {

struct RunOptions {
  std::chrono::milliseconds time_limit{60'000};
  std::size_t max_output = 1024 * 1024;  // output beyond this is read and dropped
  // The folder the command runs in; empty: the caller's own.
  std::string working_dir;
};

struct RunResult {
  int exit_status = 0;  // 128 + the signal for a command ended by a signal
  std::string output;   // standard output and standard error, interleaved
};

// Errors: kind kNotFound when the command is not on the search path, kTimeout when it
// was killed at the time limit, kUnavailable when it could not be started.
Result<RunResult> RunCommand(const std::string& command, const std::vector<std::string>& args,
                             const RunOptions& options = {});

}  // namespace orv::platform::process
