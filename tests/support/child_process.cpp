#include "tests/support/child_process.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <stdexcept>

namespace orv::test_support {

pid_t SpawnChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  // Made before the fork: the child only calls what is safe between fork and exec.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string sbin_path = "/usr/sbin/" + argv.front();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the test ended before the line above
    if (options.output_fd >= 0) ::dup2(options.output_fd, 1);
    if (options.error_fd >= 0) ::dup2(options.error_fd, 2);
    if (options.close_fd >= 0) ::close(options.close_fd);
    if (options.output_fd > 2) ::close(options.output_fd);
    if (options.error_fd > 2 && options.error_fd != options.output_fd) ::close(options.error_fd);
    ::execvp(args[0], args.data());
    if (options.sbin_fallback) ::execv(sbin_path.c_str(), args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace orv::test_support
