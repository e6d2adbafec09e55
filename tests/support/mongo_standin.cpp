/*
 * Runs a Python script as a child process and learns from it the port it serves on. The script is
 * found by walking up from the working directory and the executable, then started with two pipes.
 * Its first output line carries the port, and its input pipe stays open for the life of the
 * object. Destruction closes that pipe, sends SIGTERM and reaps the child.
 */
#include "tests/support/mongo_standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace orv::test {

namespace {

// The script sits beside this file in the source tree; tests run somewhere inside it.
std::string FindScript() {
  namespace fs = std::filesystem;
  std::vector<fs::path> starts = {fs::current_path()};
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) starts.push_back(exe.parent_path());
  for (auto dir : starts) {
    for (; !dir.empty(); dir = dir.parent_path()) {
      auto candidate = dir / "tests" / "support" / "mongo_standin.py";
      if (fs::exists(candidate)) return candidate.string();
      // The parent of the root is the root itself, so the empty test alone would never end the
      // walk.
      if (dir == dir.root_path()) break;
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<MongoStandIn> MongoStandIn::Start(const Options& options, std::string* why) {
  std::string script = FindScript();
  if (script.empty()) {
    *why = "tests/support/mongo_standin.py not found";
    return nullptr;
  }
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) {
    *why = "pipe failed";
    return nullptr;
  }
  std::vector<std::string> args = {"/usr/bin/python3", script, "--version", options.version};
  if (options.restricted) args.push_back("--restricted");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(in_pipe[1]);
    close(out_pipe[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Skips the exit handlers and stdio buffers copied from the test program.
    _exit(127);
  }
  close(in_pipe[0]);
  // While the parent held this write end, the read below would never see the end of a child that
  // died silently.
  close(out_pipe[1]);
  auto standin = std::unique_ptr<MongoStandIn>(new MongoStandIn());
  // Stored before the port is parsed, so that a failed return destroys an object able to stop and
  // reap the child.
  standin->pid_ = pid;
  standin->stdin_fd_ = in_pipe[1];
  std::string line;
  char c;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out_pipe[0]);
  try {
    standin->port_ = std::stoi(line);
  } catch (...) {
    *why = "the stand-in did not start (is python3-mockupdb installed?)";
    return nullptr;
  }
  return standin;
}

MongoStandIn::~MongoStandIn() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string MongoStandIn::Url(const std::string& database) const {
  return "mongodb://127.0.0.1:" + std::to_string(port_) + "/" + database;
}

int ClosedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);  // bound but never listening: nothing answers there now
  return port;
}

}  // namespace orv::test
