#include "gatewaylib/proxy/upstream_transport.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orv::gatewaylib::proxy {
namespace {

TEST(EnvironmentProxy, ChosenByTheUrlsSchemeUnlessNoProxyListsTheHost) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> environment;
    std::string url;
    std::string proxy;  // "host:port auth", empty: none
  } cases[] = {
      {"none set", {}, "http://up.test/x", ""},
      {"http", {{"http_proxy", "http://p.test:3128"}}, "http://up.test/x", "p.test:3128 "},
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", "http://p.test:3128"}}, "http://up.test/", ""},
      {"https, upper case", {{"HTTPS_PROXY", "p.test:8080"}}, "https://up.test/", "p.test:8080 "},
      {"https, lower case first",
       {{"https_proxy", "http://a.test:1"}, {"HTTPS_PROXY", "http://b.test:2"}},
       "https://up.test/", "a.test:1 "},
      {"the other scheme's is not used", {{"https_proxy", "http://p.test:1"}}, "http://up.test/",
       ""},
      {"all_proxy", {{"ALL_PROXY", "http://p.test:1"}}, "https://up.test/", "p.test:1 "},
      {"no port: 1080, credentials", {{"http_proxy", "http://u:p%40w@p.test"}}, "http://up.test/",
       "p.test:1080 Basic dTpwQHc="},
      {"not an http proxy", {{"http_proxy", "socks5://p.test:1"}}, "http://up.test/", ""},
      {"no_proxy names the host", {{"http_proxy", "p.test:1"}, {"no_proxy", "a.test, up.test"}},
       "http://up.test/", ""},
      {"no_proxy names a parent", {{"http_proxy", "p.test:1"}, {"NO_PROXY", ".test"}},
       "http://Up.Test/", ""},
      {"a suffix is not a parent", {{"http_proxy", "p.test:1"}, {"no_proxy", "p.test"}},
       "http://up.test/", "p.test:1 "},
      {"no_proxy *", {{"http_proxy", "p.test:1"}, {"no_proxy", "*"}}, "http://up.test/", ""},
      {"no_proxy network", {{"http_proxy", "p.test:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://10.1.2.3:81/", ""},
      {"outside the network", {{"http_proxy", "p.test:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://11.1.2.3/", "p.test:1 "},
  };
  for (const auto& c : cases) {
    auto url = ParseTargetUrl(c.url);
    ASSERT_TRUE(url) << c.name;
    auto proxy = EnvironmentProxy(*url, [&](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found != c.environment.end() ? found->second.c_str() : nullptr;
    });
    const std::string got =
        proxy ? proxy->host + ":" + std::to_string(proxy->port) + " " + proxy->authorization : "";
    EXPECT_EQ(got, c.proxy) << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
