/*
 * Starts nginx on a generated configuration inside a temporary directory and holds the constructor
 * until a loopback connection succeeds. The port is chosen first, because it is written into the
 * server blocks and then polled. The child's pid links the start, the polling and the SIGTERM on
 * destruction.
 */
#include "tests/support/nginx_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::test_support {
namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool NginxAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

NginxServer::NginxServer(const std::string& servers,
                         const std::function<void(const std::string& dir)>& prepare) {
  const std::string& dir = dir_.path();
  if (prepare) prepare(dir);
  port_ = FreeLoopbackPort();
  const std::string conf_path = dir + "/nginx.conf";
  {
    // The enclosing block closes the stream, so the whole file is written before nginx reads it.
    std::ofstream conf(conf_path);
    // With master and daemon modes off, the spawned process itself serves, so its pid is the right
    // one to wait for and signal.
    conf << "worker_processes 1;\n"
         << "master_process off;\ndaemon off;\n"
         << (::getuid() == 0 ? "user root;\n" : "")
         << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log info;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << dir << "/body;\n"
         << "  proxy_temp_path " << dir << "/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/scgi;\n"
         << Replaced(Replaced(servers, "{port}", std::to_string(port_)), "{dir}", dir) << "\n}\n";
  }
  const std::vector<std::string> argv = {"nginx", "-p", dir, "-c", conf_path, "-e",
                                         dir + "/error.log"};
  pid_ = SpawnChild(argv, {.sbin_fallback = true});
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!NginxAccepts(port_)) {
    int status = 0;
    // WNOHANG returns the pid only once nginx has exited, so a rejected configuration fails at
    // once instead of after 20 seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_ ||
        std::chrono::steady_clock::now() > give_up) {
      pid_ = -1;
      throw std::runtime_error("nginx did not start: " + ErrorLog());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

NginxServer::~NginxServer() {
  // A pid of 0 or -1 would make kill signal a whole group of processes.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waiting here means nginx has ended before dir_ is destroyed.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string NginxServer::ErrorLog() const {
  std::ifstream in(dir_.path() + "/error.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orv::test_support
