/*
 * Starts a program with posix_spawnp and collects its output and exit status under a time limit.
 * The child reads from /dev/null, and a single pipe takes both its standard output and its
 * standard error. RunCommand reads until end of file or the deadline, at which it kills the
 * child's process group, and reaps the child in both cases.
 */
#include "platform/process/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orv::platform::process {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor; a copy would close the same number twice. -1 means none, so Close
// may be repeated.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Death by a signal follows the shell's convention: SIGKILL (9) gives 137.
int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<RunResult> RunCommand(const std::string& command, const std::vector<std::string>& args,
                             const RunOptions& options) {
  int fds[2];
  // Close-on-exec keeps these descriptors out of programs other threads start, which would
  // otherwise hold the write end open and delay end of file. The dup2 copies in the child do not
  // carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Fail(std::string("pipe: ") + std::strerror(errno), ErrorKind::kUnavailable);
  }
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child leader of a new group whose id is its pid, which kill(-pid) below
  // relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the child would otherwise inherit the effect
  // of IgnoreBrokenPipes.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, command.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // A missing working directory can also surface as ENOENT, so it is ruled out before the command
  // is reported as not found. errno here comes from access.
  if (spawned != 0 && !options.working_dir.empty() &&
      ::access(options.working_dir.c_str(), X_OK) != 0) {
    return Fail("chdir " + options.working_dir + ": " + std::strerror(errno),
                ErrorKind::kUnavailable);
  }
  if (spawned == ENOENT) {
    return Fail("exec: \"" + command + "\": executable file not found in the search path",
                ErrorKind::kNotFound);
  }
  if (spawned != 0) {
    return Fail("exec: \"" + command + "\": " + std::strerror(spawned), ErrorKind::kUnavailable);
  }
  // While the parent held its own write end, read would never report end of file.
  write_end.Close();

  RunResult result;
  const auto deadline = Clock::now() + options.time_limit;
  bool timed_out = false;
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline check above ends the wait
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer has closed: the command (and its children) are done
    // Output beyond max_output is read and dropped, so the child does not block on a full pipe.
    // With a limit of 10 and 8 bytes kept, a read of 5 adds 2.
    std::size_t room = options.max_output - std::min(options.max_output, result.output.size());
    result.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    return Fail("exec: \"" + command + "\": killed after the time limit of " +
                    std::to_string(options.time_limit.count()) + " ms",
                ErrorKind::kTimeout);
  }
  result.exit_status = ExitStatus(status);
  return result;
}

}  // namespace orv::platform::process
