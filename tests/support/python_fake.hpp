#pragma once
// A stand-in service written in Python (a script under tests/support, run with Debian's
// /usr/bin/python3) for tests: started with its arguments, ready once it prints a line
// "ready", ended (SIGTERM) with this object. Throws std::runtime_error when it cannot start.
//
//   PythonFake fake("identitybroker/oauth1_fake.py", {std::to_string(port), "key", "secret"});
#include <sys/types.h>

#include <string>
#include <vector>

namespace orv::test_support {

// The path of a script under tests/support (found from the working directory or the test
// program's folder upwards); throws std::runtime_error when there is none.
std::string FindSupportScript(const std::string& relative);

class PythonFake {
 public:
  PythonFake(const std::string& script, const std::vector<std::string>& args);
  ~PythonFake();
  PythonFake(const PythonFake&) = delete;
  PythonFake& operator=(const PythonFake&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace orv::test_support
