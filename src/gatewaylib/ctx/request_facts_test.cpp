#include "gatewaylib/ctx/request_facts.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/request/real_ip.hpp"

namespace orv::gatewaylib::ctx {
namespace {

// The client's address is worked out once, unless a trusted proxy's headers gave it: a step
// that changes those headers is seen by the steps after it, as it was before facts were kept.
TEST(RequestFacts, ClientAddressFollowsTheHeadersOnlyWhereTheyCount) {
  ASSERT_TRUE(request::InstallTrustedProxies({"10.0.0.0/8"}));
  struct Case {
    std::string remote_addr, real_ip_before, real_ip_after, first, later;
  } cases[] = {
      // An untrusted peer's headers never count: its own address, however they change.
      {"192.0.2.1:5000", "198.51.100.1", "198.51.100.2", "192.0.2.1", "192.0.2.1"},
      // A trusted proxy's header counts, also once a step changed it.
      {"10.1.1.1:5000", "198.51.100.1", "198.51.100.2", "198.51.100.1", "198.51.100.2"},
      // ... and one a step adds after the address was asked for.
      {"10.1.1.1:5000", "", "198.51.100.3", "10.1.1.1", "198.51.100.3"},
  };
  for (const auto& c : cases) {
    platform::http::Request request;
    request.remote_addr = c.remote_addr;
    if (!c.real_ip_before.empty()) request.headers.Set("X-Real-IP", c.real_ip_before);
    RequestFacts facts;
    EXPECT_EQ(facts.ClientAddress(request), c.first) << c.remote_addr;
    request.headers.Set("X-Real-IP", c.real_ip_after);
    EXPECT_EQ(facts.ClientAddress(request), c.later) << c.remote_addr;
    EXPECT_EQ(facts.ClientAddress(request), request::RealIP(request)) << c.remote_addr;
  }
  ASSERT_TRUE(request::InstallTrustedProxies({}));
}

// Path rules are kept for the API, version, path and method they were found for; any other
// starts afresh.
TEST(RequestFacts, PathRulesAreKeptForWhatTheyWereFoundFor) {
  apidef::APIDefinition one, two;
  apidef::VersionInfo v1, v2;
  struct Case {
    const apidef::APIDefinition* api;
    const apidef::VersionInfo* version;
    std::string path, method;
    bool kept;
  } cases[] = {
      {&one, &v1, "/api/a", "GET", true},
      {&two, &v1, "/api/a", "GET", false},
      {&one, &v2, "/api/a", "GET", false},
      {&one, &v1, "/api/b", "GET", false},
      {&one, &v1, "/api/a", "POST", false},
      // The same text split differently between method and path.
      {&one, &v1, "T/api/a", "GE", false},
  };
  for (const auto& c : cases) {
    RequestFacts facts;
    auto& first = facts.PathRulesFor(&one, &v1, "/api/a", "GET");
    first.looked = 1u << 5;
    first.first[5] = 3;
    facts.KeepRelativePath(4);
    auto& found = facts.PathRulesFor(c.api, c.version, c.path, c.method);
    EXPECT_EQ(found.looked != 0, c.kept) << c.path << " " << c.method;
    EXPECT_EQ(facts.RelativePath(), c.kept ? "/a" : "") << c.path << " " << c.method;
  }
}

// The key hash kept on the I/O thread serves the same key only.
TEST(RequestFacts, KeptKeyHashServesItsKeyOnly) {
  RequestFacts facts;
  EXPECT_EQ(facts.KeptKeyHash("org1alice"), "");
  facts.KeepKeyHash("org1alice", "hash-a");
  EXPECT_EQ(facts.KeptKeyHash("org1alice"), "hash-a");
  for (std::string_view other : {"org1alic", "org1alicf", "org1alice2", ""}) {
    EXPECT_EQ(facts.KeptKeyHash(other), "") << other;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::ctx
