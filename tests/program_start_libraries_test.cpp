// What the finished program loads to start on an embedded store: the libraries that only some
// uses need (the HTTP client's, the XML reader's, the MongoDB engine's, the identity providers'
// LDAP, XML signatures, JOSE and ICU) wait for that use.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::FreeLoopbackPort;
using test_support::RedisServer;
using test_support::TempDir;

// The status line of GET /hello, empty while nothing answers.
std::string HelloStatusLine(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string line;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[64];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) line.assign(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return line.substr(0, line.find("\r\n"));
}

TEST(ProgramStart, AStartOnTheEmbeddedStoreLoadsNoLibraryThatWaitsForItsUse) {
  RedisServer redis;
  TempDir dir;
  const int port = FreeLoopbackPort();
  std::ofstream(dir.path() + "/x.conf")
      << R"({"listen_port": )" << port << R"(, "mongo_url": "embedded:store", "redis_host": )"
      << R"("127.0.0.1", "redis_port": )" << redis.port() << R"(, "home_dir": ")"
      << ORV_HOME_DIR << R"(", "admin_secret": "start-libraries-secret"})";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::execl(ORV_PROGRAM, ORV_PROGRAM, "--conf", "x.conf", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string status;
  for (int i = 0; i < 3000 && status.empty(); ++i) {  // up to a minute on a busy machine
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    status = HelloStatusLine(port);
    if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::stringstream maps;
  maps << std::ifstream("/proc/" + std::to_string(pid) + "/maps").rdbuf();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  ASSERT_EQ(status, "HTTP/1.1 200 OK");
  const std::string text = maps.str();
  ASSERT_NE(text.find("libsqlite3"), std::string::npos) << text;  // the maps were read
  for (const char* waiting :
       {"libcurl", "libmongoc", "orv_docstore_mongo", "libxml2", "libldap", "libxmlsec1",
        "libicu", "libcjose", "orv_identity_providers"}) {
    EXPECT_EQ(text.find(waiting), std::string::npos) << waiting << " is loaded at the start";
  }
}

}  // namespace
}  // namespace orv
