#include "gatewaylib/listener/front.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::listener {
namespace {

TEST(PortWhiteList, OwnPortsAlwaysOpenOthersByProtocol) {
  config::Config conf;
  conf.ListenPort = 8080;
  conf.ControlAPIPort = 9696;
  conf.PortWhiteListMap["http"] = config::PortWhiteList{{{8000, 8010}}, {9000}};
  struct Case {
    int port;
    const char* protocol;
    bool allowed;
  } cases[] = {
      {8080, "http", true}, {9696, "http", true},  {8080, "tcp", true},  {8005, "http", true},
      {9000, "http", true}, {9001, "http", false}, {8005, "tcp", false}, {0, "http", false},
  };
  for (const auto& c : cases) {
    auto checked = CheckPortWhiteList(conf, c.port, c.protocol);
    EXPECT_EQ(static_cast<bool>(checked), c.allowed) << c.port << " " << c.protocol;
    if (!c.allowed) {
      EXPECT_EQ(checked.error().message, std::string(c.protocol) + ":" + std::to_string(c.port) +
                                             " trying to open disabled port");
    }
  }
  config::Config empty;
  empty.ListenPort = 8080;
  EXPECT_TRUE(CheckPortWhiteList(empty, 8080, "http"));
  EXPECT_FALSE(CheckPortWhiteList(empty, 8081, "http"));
  empty.DisablePortWhiteList = true;
  EXPECT_TRUE(CheckPortWhiteList(empty, 8081, "http"));
}

TEST(NotFound, AnswersAndLogsWhenAsked) {
  platform::http::Request request;
  request.method = "GET";
  request.path = "/x";
  request.remote_addr = "127.0.0.1:5000";
  for (bool track : {false, true}) {
    config::SetGlobal([&](config::Config& c) { c.Track404Logs = track; });
    test_support::LogCapture log;
    platform::http::Response response;
    Handle404(request, response);
    EXPECT_EQ(response.Status(), 404);
    EXPECT_EQ(response.Body(), "Not Found");
    EXPECT_EQ(log.Count("GET /x HTTP/1.1"), track ? 1 : 0);
  }
}

}  // namespace
}  // namespace orv::gatewaylib::listener
