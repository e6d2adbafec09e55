#pragma once
// Starts a program for a test as a child that dies with the test (SIGKILL when the test process
// ends, however it ends), its standard output and error sent where asked.
//
//   pid_t pid = SpawnChild({"slapd", "-f", conf}, {.output_fd = log_fd, .sbin_fallback = true});
#include <sys/types.h>

#include <string>
#include <vector>

namespace orv::test_support {

struct ChildOptions {
  int output_fd = -1;  // the child's standard output; -1: the test's own
  int error_fd = -1;   // the child's standard error; -1: the test's own
  int close_fd = -1;   // closed in the child (the parent's end of a pipe)
  // A program not found on PATH is looked for in /usr/sbin too, which a non-root PATH lacks.
  bool sbin_fallback = false;
};

// The child's pid; throws std::runtime_error when fork fails. A program that cannot be run
// makes the child exit with status 127.
pid_t SpawnChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace orv::test_support
