/*
 * Launches a server executable in a scratch folder and probes it over HTTP until it answers. The
 * constructor writes the configuration, forks, and repeats a GET on /hello; it does not throw when
 * the program fails to start but leaves hello_status_ empty, which the test has to check. The
 * other methods read the running process through /proc by its pid.
 */
#include "tests/support/started_program.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/redis_server.hpp"

namespace orv::test_support {
namespace {

// The whole answer to `request` on a new loopback connection to `port`; empty when the
// connection is refused or nothing comes back.
std::string Exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  // Bounds each wait for data to 10 seconds, so a server that accepts but stays silent cannot hang
  // the test.
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reads until the peer closes, which is why GetRequest sends "Connection: close". A timeout or
    // an error also ends the loop, keeping what came so far.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

std::string GetRequest(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

}  // namespace

StartedProgram::StartedProgram(const std::string& program, const std::string& home_dir,
                               int redis_port, const std::vector<int>& cpus)
    : port_(FreeLoopbackPort()) {
  std::ofstream(dir_.path() + "/x.conf")
      << R"({"listen_port": )" << port_ << R"(, "mongo_url": "embedded:store", "redis_host": )"
      << R"("127.0.0.1", "redis_port": )" << redis_port << R"(, "home_dir": ")" << home_dir
      << R"(", "admin_secret": "started-program-secret"})";
  pid_ = ::fork();
  if (pid_ == 0) {
    // The mask is set before exec because it survives exec and is inherited by new threads, so it
    // covers the whole program from its first instruction.
    if (!cpus.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu : cpus) CPU_SET(cpu, &set);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(127);
    }
    // The configuration is passed as a relative name, so the folder change has to come first.
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
    ::execl(program.c_str(), program.c_str(), "--conf", "x.conf", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) return;
  // 3000 rounds with 20 ms between them; time spent inside Exchange comes on top.
  for (int i = 0; i < 3000 && hello_status_.empty(); ++i) {  // a minute on a busy machine
    // This call reaps the child, so pid_ is cleared to keep the destructor from signalling a
    // number the system may reuse.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::string answer = Exchange(port_, GetRequest("/hello"));
    // Without a CRLF, find gives npos and substr takes the whole answer; an empty answer thus
    // stays empty and the loop goes on.
    hello_status_ = answer.substr(0, answer.find("\r\n"));
    if (hello_status_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits without a limit for the program to end, so it is gone before dir_ deletes its folder.
StartedProgram::~StartedProgram() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string StartedProgram::ProcFile(const std::string& name) const {
  std::stringstream text;
  text << std::ifstream("/proc/" + std::to_string(pid_) + "/" + name).rdbuf();
  return text.str();
}

std::vector<std::string> StartedProgram::ThreadNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  // The error_code forms stop the loop instead of throwing when the process ends during the
  // listing. A thread that ends before its "comm" is read yields an empty name.
  for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

}  // namespace orv::test_support
