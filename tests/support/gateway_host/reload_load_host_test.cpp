// Reloads while clients keep their connections busy: no request is lost or answered by the
// wrong API, on the main port and on another port that every reload keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::test_support {
namespace {

using platform::http::testing::BodyOf;
using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;

TEST_F(GatewayHost, AReloadEvery100msUnderLoadLosesNoRequest) {
  const int side = FreeLoopbackPort();
  PatchConf({{"disable_ports_whitelist", true}});
  WriteApi("main.json", "main", "/m/");
  WriteApi("side.json", "side", "/s/", {{"listen_port", side}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  struct Target {
    int port;
    std::string path;
    std::string api_id;
  } targets[] = {{host.port(), "/m/x", "main"}, {side, "/s/x", "side"}};
  std::atomic<bool> reloading{true};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, target = targets[i % 2]] {
      RawSocket client(target.port);  // one kept-alive connection across every reload
      int sent = 0;
      while (reloading || sent < 20) {
        ++sent;
        ASSERT_TRUE(client.Send("GET " + target.path + " HTTP/1.1\r\nHost: t\r\n\r\n"));
        const std::string answer = client.ReadResponse();
        ASSERT_EQ(StatusOf(answer), 200) << answer;
        ASSERT_EQ(record::ParseJsonOrThrow(BodyOf(answer))["api_id"], target.api_id);
        ++answered;
      }
    });
  }
  // Each reload changes the world: an API comes and goes beside the loaded ones.
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      WriteApi("extra.json", "extra", "/extra/");
    } else {
      std::filesystem::remove(dir_.path() + "/apps/extra.json");
    }
    ReloadAndWait(host);
    EXPECT_EQ(Get(host.url() + "/extra/x").status, i % 2 == 0 ? 200 : 404) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reloading = false;
  for (auto& c : clients) c.join();
  EXPECT_GE(answered, 80);
}

}  // namespace
}  // namespace orv::test_support
