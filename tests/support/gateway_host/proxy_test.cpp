// The proxy's behaviours as a client of a gateway node sees them: matching, versions, fixed
// replies, CORS, target choice and internal loops.
#include <gtest/gtest.h>

#include "tests/support/gateway_host/gateway_host_fixture.hpp"

namespace orv::test_support {
namespace {

std::string ErrorText(const platform::curl::HttpResponse& response) {
  // The error template escapes messages as script strings: an apostrophe comes as \'.
  std::string text = response.body;
  for (auto at = text.find("\\'"); at != std::string::npos; at = text.find("\\'", at)) {
    text.erase(at, 1);
  }
  auto body = Json::parse(text, nullptr, false);
  return body.is_object() && body.contains("error") ? body["error"].get<std::string>()
                                                     : response.body;
}

std::string HeaderValue(const platform::curl::HttpResponse& response, const std::string& name) {
  for (const auto& h : response.headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return "";
}

TEST_F(GatewayHost, DirectsRequestsToTheTargetWithTheListenPathStripped) {
  WriteApi("echo.json", "echo", "/echo/",
           {{"proxy", {{"strip_listen_path", true}, {"target_url", "http://up.test:81/base/?a=1"}}}});
  WriteApi("keep.json", "keep", "/keep/",
           {{"proxy", {{"preserve_host_header", true}, {"target_url", "http://up.test/"}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  auto stripped = Json::parse(Get(host.url() + "/echo/items?b=2").body);
  EXPECT_EQ(stripped["upstream"], "http://up.test:81/base/items?a=1&b=2");
  EXPECT_EQ(stripped["host"], "up.test:81");
  EXPECT_EQ(stripped["user_agent"], "Orv/v3.0.1");

  auto kept = Json::parse(Get(host.url() + "/keep/x", {{"User-Agent", "client/1"}}).body);
  EXPECT_EQ(kept["upstream"], "http://up.test/keep/x");
  EXPECT_EQ(kept["host"], "127.0.0.1:" + std::to_string(host.port()));
  EXPECT_EQ(kept["user_agent"], "client/1");
}

TEST_F(GatewayHost, VersionsAreCheckedAndExpiryAnnounced) {
  Json versions = {{"stable", {{"name", "stable"}, {"expires", "2031-03-29 23:59"}}},
                   {"old", {{"name", "old"}, {"expires", "2000-01-01 00:00"}}}};
  WriteApi("v.json", "v", "/v/",
           {{"definition", {{"location", "header"}, {"key", "x-api-version"}}},
            {"version_data", {{"not_versioned", false}, {"versions", versions}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  struct Case {
    std::string version;
    int status;
    std::string error;
  } cases[] = {
      {"", 403, "Version information not found"},
      {"beta", 403, "This API version does not seem to exist"},
      {"old", 403, "Api Version has expired, please check documentation or contact administrator"},
      {"stable", 200, ""},
  };
  for (const auto& c : cases) {
    std::vector<platform::curl::Header> headers;
    if (!c.version.empty()) headers.push_back({"X-API-Version", c.version});
    auto response = Get(host.url() + "/v/x", headers);
    EXPECT_EQ(response.status, c.status) << c.version;
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorText(response), c.error) << c.version;
    }
    if (c.status == 200) {
      EXPECT_EQ(HeaderValue(response, "X-Orv-Api-Expires"), "Sat, 29 Mar 2031 23:59:00 UTC");
    }
  }
}

TEST_F(GatewayHost, MockRepliesAnswerWithoutGoingUpstream) {
  Json reply = {{"GET", {{"action", "reply"}, {"code", 418}, {"data", "teapot"},
                         {"headers", {{"x-mock", "yes"}}}}}};
  Json version = {{"name", "Default"},
                  {"use_extended_paths", true},
                  {"extended_paths", {{"white_list", {{{"path", "/tea"}, {"method_actions", reply}}}}}}};
  WriteApi("m.json", "m", "/m/", {{"version_data", {{"versions", {{"Default", version}}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto response = Get(host.url() + "/m/tea");
  EXPECT_EQ(response.status, 418);
  EXPECT_EQ(response.body, "teapot");
  EXPECT_EQ(HeaderValue(response, "X-Mock"), "yes");
  auto other = Get(host.url() + "/m/coffee");
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(ErrorText(other), "Requested endpoint is forbidden");
}

TEST_F(GatewayHost, LoadBalancingGoesRoundTheTargets) {
  WriteApi("lb.json", "lb", "/lb/",
           {{"proxy", {{"enable_load_balancing", true}, {"target_list", {"h1", "h2:81", "https://h3"}}}}});
  WriteApi("none.json", "none", "/none/",
           {{"proxy", {{"enable_load_balancing", true}, {"target_list", Json::array()}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    seen.push_back(Json::parse(Get(host.url() + "/lb/x").body)["upstream"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"http://h1/lb/x", "http://h2:81/lb/x",
                                            "https://h3/lb/x", "http://h1/lb/x"}));
  // No host to choose: the request goes to the all-hosts-down server.
  auto none = Json::parse(Get(host.url() + "/none/x").body);
  EXPECT_TRUE(none["upstream"].get<std::string>().starts_with("http://127.0.0.1:")) << none;
}

TEST_F(GatewayHost, InternalTargetsLoopThroughOtherApisUpToTheLimit) {
  WriteApi("front.json", "front", "/front/",
           {{"proxy", {{"target_url", "orv://back-api"}, {"strip_listen_path", true}}}});
  WriteApi("back.json", "back", "/back/", {{"name", "Back API #beta"}});
  WriteApi("self.json", "self", "/self/", {{"proxy", {{"target_url", "orv://self"}}}});
  WriteApi("lost.json", "lost", "/lost/", {{"proxy", {{"target_url", "orv://nobody"}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  auto looped = Json::parse(Get(host.url() + "/front/items").body);
  EXPECT_EQ(looped["api_id"], "back");
  EXPECT_EQ(looped["upstream"], "http://upstream.test/items");

  auto endless = Get(host.url() + "/self/x");
  EXPECT_EQ(endless.status, 500);
  EXPECT_EQ(ErrorText(endless), "Loop level too deep. Found more than 5 loops in single request");
  auto lost = Get(host.url() + "/lost/x");
  EXPECT_EQ(lost.status, 500);
  EXPECT_EQ(ErrorText(lost), "Couldn't detect target");
}

TEST_F(GatewayHost, CorsPreflightIsAnsweredByTheApi) {
  WriteApi("c.json", "c", "/c/",
           {{"CORS", {{"enable", true},
                      {"allowed_origins", {"https://*.example.com"}},
                      {"allowed_methods", {"GET", "PUT"}},
                      {"allowed_headers", {"X-Token"}},
                      {"max_age", 60}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto preflight = Get(host.url() + "/c/x",
                       {{"Origin", "https://app.example.com"},
                        {"Access-Control-Request-Method", "put"},
                        {"Access-Control-Request-Headers", "x-token"}},
                       "OPTIONS");
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(HeaderValue(preflight, "Access-Control-Allow-Origin"), "https://app.example.com");
  EXPECT_EQ(HeaderValue(preflight, "Access-Control-Allow-Methods"), "PUT");
  EXPECT_EQ(HeaderValue(preflight, "Access-Control-Allow-Headers"), "X-Token");
  EXPECT_EQ(HeaderValue(preflight, "Access-Control-Max-Age"), "60");

  auto refused = Get(host.url() + "/c/x",
                     {{"Origin", "https://evil.test"}, {"Access-Control-Request-Method", "GET"}},
                     "OPTIONS");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(HeaderValue(refused, "Access-Control-Allow-Origin"), "");

  auto actual = Get(host.url() + "/c/x", {{"Origin", "https://app.example.com"}});
  EXPECT_EQ(actual.status, 200);
  EXPECT_EQ(HeaderValue(actual, "Access-Control-Allow-Origin"), "https://app.example.com");
  EXPECT_EQ(HeaderValue(actual, "Vary"), "Origin");
}

}  // namespace
}  // namespace orv::test_support
