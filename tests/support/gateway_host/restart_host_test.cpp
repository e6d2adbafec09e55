// A graceful restart seen from outside: on SIGUSR2 the host starts its successor on the
// listening sockets it hands over, stops accepting and drains; clients that keep connecting
// meanwhile are all answered, by one or the other.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::test_support {
namespace {

using platform::http::testing::RawSocket;
using namespace std::chrono_literals;

class RestartHost : public GatewayHost {
 protected:
  std::string Log() const {
    std::stringstream text;
    text << std::ifstream(log_path_).rdbuf();
    return text.str();
  }
  // The successor's pid from the log; 0 while it has not been started.
  pid_t Successor() const {
    std::smatch found;
    const std::string log = Log();
    if (!std::regex_search(log, found, std::regex("listeners, pid ([0-9]+)"))) return 0;
    return static_cast<pid_t>(std::stoi(found[1]));
  }
  static int StatusOf(int port, const std::string& path) {
    RawSocket sock(port);
    if (!sock.ok() || !sock.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
      return 0;
    }
    return platform::http::testing::StatusOf(sock.ReadResponse(5s));
  }

  std::string log_path_ = dir_.path() + "/host.log";
};

TEST_F(RestartHost, ASuccessorServesTheHandedOverPortsWhileTheParentDrains) {
  const int main_port = FreeLoopbackPort();
  int side = FreeLoopbackPort();
  while (side == main_port) side = FreeLoopbackPort();
  PatchConf({{"listen_port", main_port}, {"disable_ports_whitelist", true}});
  WriteApi("m.json", "m", "/m/");
  WriteApi("s.json", "s", "/s/", {{"listen_port", side}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  ASSERT_EQ(StatusOf(main_port, "/m/x"), 200);

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<int> failed;  // the status of each request not answered 200 (0: none came)
  std::thread clients([&] {
    while (!stop) {
      for (auto [port, path] : {std::pair{main_port, "/m/x"}, std::pair{side, "/s/x"}}) {
        const int status = StatusOf(port, path);
        if (status == 200) {
          ++answered;
        } else {
          failed.push_back(status);
        }
      }
    }
  });
  std::this_thread::sleep_for(300ms);
  host.Signal(SIGUSR2);
  // The parent drains and exits on its own.
  EXPECT_EQ(host.Stop(), 0);
  pid_t successor = Successor();
  ASSERT_GT(successor, 0) << Log();
  const int before = answered;
  std::this_thread::sleep_for(500ms);
  stop = true;
  clients.join();
  EXPECT_TRUE(failed.empty()) << failed.size() << " requests failed, the first " << failed[0];
  EXPECT_GT(answered.load(), before) << "the successor answers once the parent has gone";
  EXPECT_EQ(StatusOf(side, "/s/x"), 200);
  EXPECT_NE(Log().find("Serving the listener handed over for 127.0.0.1:" + std::to_string(side)),
            std::string::npos)
      << Log();
  ::kill(successor, SIGTERM);
  for (int i = 0; i < 100 && ::kill(successor, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(::kill(successor, 0), 0) << "the successor stops on SIGTERM";
}

}  // namespace
}  // namespace orv::test_support
