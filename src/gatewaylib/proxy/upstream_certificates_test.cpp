#include <gtest/gtest.h>

#include "gatewaylib/proxy/upstream_certificates.hpp"

namespace orv::gatewaylib::proxy {
namespace {

TEST(UpstreamCertificateId, TheApisMapWinsAndWithinAMapTheClosestKey) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::string host;
    Map gateway, api;
    std::string want;
  } cases[] = {
      {"up.example.com:8443", {{"*", "g-any"}}, {{"up.example.com:8443", "a-host"}}, "a-host"},
      {"up.example.com", {{"up.example.com", "g-host"}}, {{"*", "a-any"}}, "a-any"},
      {"up.example.com",
       {{"*", "g-any"}, {"*.example.com", "g-domain"}, {"up.example.com", "g-host"}},
       {},
       "g-host"},
      {"up.example.com", {{"*", "g-any"}, {"*.example.com", "g-domain"}}, {}, "g-domain"},
      {"deep.up.example.com", {{"*.example.com", "g-domain"}}, {}, ""},
      {"localhost:81", {{"*", "g-any"}, {"localhost", "g-name"}}, {}, "g-any"},
      {"other.test", {{"*.example.com", "g-domain"}}, {{"up.example.com", "a-host"}}, ""},
      {"127.0.0.1:9001", {}, {{"127.0.0.1:9001", "a-one"}, {"127.0.0.1:9002", "a-two"}}, "a-one"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpstreamCertificateId(c.host, c.gateway, c.api), c.want) << c.host;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
