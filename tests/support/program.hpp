#pragma once
// Runs a program to its end and captures what it wrote, for tests of whole executables.
#include <map>
#include <string>
#include <vector>

namespace orv::test {

struct ProgramRun {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// `env` entries are added to (or replace) the test's own environment; an empty value unsets.
// `cwd` empty: the test's working directory. Standard input is /dev/null.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      const std::string& cwd = {});

}  // namespace orv::test
