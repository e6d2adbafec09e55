// APIs on ports other than the node's main one: each such port gets a listener of its own,
// follows reloads, and opens only when the port white-list allows it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"

namespace orv::test_support {
namespace {

class PortsHost : public GatewayHost {
 protected:
  std::string Log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string At(int port) { return "http://127.0.0.1:" + std::to_string(port); }
  // Whether nothing listens at the port (the request cannot connect).
  static bool Refused(int port) {
    try {
      Get(At(port) + "/");
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  }
  static std::string ServedBy(int port, const std::string& path) {
    auto response = Get(At(port) + path);
    if (response.status != 200) return std::to_string(response.status) + " " + response.body;
    return record::ParseJsonOrThrow(response.body)["api_id"];
  }

  std::string log_path_ = dir_.path() + "/host.log";
};

TEST_F(PortsHost, AnApiOnAnotherPortIsServedThereAndFollowsReloads) {
  const int side = FreeLoopbackPort();
  int refused = FreeLoopbackPort();
  while (refused == side) refused = FreeLoopbackPort();
  PatchConf({{"ports_whitelist", {{"http", {{"ports", {side}}}}}}});
  WriteApi("main.json", "main", "/m/");
  WriteApi("side.json", "side", "/s/", {{"listen_port", side}});
  WriteApi("refused.json", "refused", "/r/", {{"listen_port", refused}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  const int main_port = host.port();

  struct Case {
    int port;
    std::string path;
    std::string served;  // api id, or "<status> <body>"
  } cases[] = {
      {side, "/s/x", "side"},
      {main_port, "/s/x", "404 Not Found"},
      {side, "/m/x", "404 Not Found"},
      {main_port, "/m/x", "main"},
      // The liveness route belongs to the main port.
      {side, "/hello", "404 Not Found"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServedBy(c.port, c.path), c.served) << c.port << c.path;
  EXPECT_TRUE(Refused(refused));
  EXPECT_NE(Log().find("http:" + std::to_string(refused) + " trying to open disabled port"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("Can't start listener"), std::string::npos);

  // Same ports, new routes: the listener stays and serves the new router.
  WriteApi("side.json", "side2", "/s2/", {{"listen_port", side}});
  ReloadAndWait(host);
  EXPECT_EQ(ServedBy(side, "/s2/x"), "side2");
  EXPECT_EQ(ServedBy(side, "/s/x"), "404 Not Found");
  EXPECT_EQ(Log().find("Found unused listener"), std::string::npos);

  // The port no API asks for any more is shut; the main port goes on.
  std::filesystem::remove(dir_.path() + "/apps/side.json");
  ReloadAndWait(host);
  EXPECT_TRUE(Refused(side));
  EXPECT_NE(Log().find("Found unused listener at port " + std::to_string(side) +
                       ", shutting down"),
            std::string::npos);
  EXPECT_EQ(ServedBy(main_port, "/m/x"), "main");
}

TEST_F(PortsHost, ProtocolsNotServedHereAreLeftOut) {
  const int port = FreeLoopbackPort();
  PatchConf({{"disable_ports_whitelist", true}});
  for (const std::string protocol : {"gopher", "ftp"}) {
    WriteApi(protocol + ".json", protocol, "/" + protocol + "/",
             {{"listen_port", port}, {"protocol", protocol}});
  }
  WriteApi("main.json", "main", "/m/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  EXPECT_TRUE(Refused(port));
  for (const std::string protocol : {"gopher", "ftp"}) {
    EXPECT_NE(Log().find("Protocol " + protocol + " is not served here"), std::string::npos)
        << protocol << "\n"
        << Log();
    EXPECT_EQ(Get(host.url() + "/" + protocol + "/x").status, 404) << protocol;
  }
  EXPECT_EQ(ServedBy(host.port(), "/m/x"), "main");
}

TEST_F(PortsHost, AnApiOnTheControlPortIsServedBesideTheControlApi) {
  const int control = FreeLoopbackPort();
  PatchConf({{"control_api_port", control}});
  WriteApi("main.json", "main", "/m/");
  WriteApi("beside.json", "beside", "/b/", {{"listen_port", control}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  ASSERT_EQ(host.control_port(), control);
  EXPECT_EQ(ServedBy(control, "/b/x"), "beside");
  EXPECT_EQ(ServedBy(control, "/m/x"), "404 Not Found");
  EXPECT_EQ(ServedBy(host.port(), "/b/x"), "404 Not Found");
  EXPECT_EQ(Get(At(control) + "/orv/apis", {{"X-Orv-Authorization", "test-secret"}}).status, 200);
  // The control port is not opened a second time.
  EXPECT_EQ(Log().find("Can't start listener"), std::string::npos) << Log();
}

}  // namespace
}  // namespace orv::test_support
