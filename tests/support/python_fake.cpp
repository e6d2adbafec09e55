/*
 * Keeps a Python script running as a child process for as long as a C++ object lives.
 * FindSupportScript turns the relative name into a path, the constructor spawns the interpreter
 * and blocks on its output until the first line is in, and the destructor ends and reaps the
 * child.
 */
#include "tests/support/python_fake.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/child_process.hpp"

namespace orv::test_support {

// The script sits under tests/support in the source tree; tests run somewhere inside it.
std::string FindSupportScript(const std::string& relative) {
  namespace fs = std::filesystem;
  std::vector<fs::path> starts = {fs::current_path()};
  std::error_code ec;
  if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) starts.push_back(exe.parent_path());
  for (auto dir : starts) {
    for (; !dir.empty(); dir = dir.parent_path()) {
      auto candidate = dir / "tests" / "support" / relative;
      if (fs::exists(candidate)) return candidate.string();
      // The parent of the root is the root itself, so without this break the climb would never
      // end.
      if (dir == dir.root_path()) break;
    }
  }
  throw std::runtime_error("tests/support/" + relative + " not found");
}

PythonFake::PythonFake(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", FindSupportScript(script)};
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = SpawnChild(argv, {.output_fd = out[1], .close_fd = out[0]});
  ::close(out[1]);
  // The write end is closed above so that a child's early exit shows as end of input instead of a
  // read that never returns.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  if (line != "ready") {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error(script + " did not start");
  }
}

PythonFake::~PythonFake() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace orv::test_support
