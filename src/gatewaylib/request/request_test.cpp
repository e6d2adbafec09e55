/*
 * Tests the helpers that read a request's client address and those that normalise its header
 * names, query and path. Most tests run a table of inputs and print the failing row's name or
 * input. Trusted networks are parsed in the test and passed to RealIP, so the node's own set is
 * neither read nor changed.
 */
#include <gtest/gtest.h>

#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/request/clean_path.hpp"
#include "gatewaylib/request/real_ip.hpp"

namespace orv::gatewaylib::request {
namespace {

TEST(RealIP, HeadersCountOnlyFromTrustedProxies) {
  auto trusted = TrustedNetworks::Parse({"10.0.0.0/8", "::1/128"});
  ASSERT_TRUE(trusted);
  struct Case {
    const char* name;
    const char* peer;
    const char* real_ip;
    const char* forwarded;
    const char* context;
    const char* want;
    // The default lets rows without a PROXY header leave the last value out.
    const char* proxy_source = "";
  } cases[] = {
      {"untrusted peer: headers ignored", "203.0.113.9:5000", "1.1.1.1", "2.2.2.2", "",
       "203.0.113.9"},
      {"trusted: X-Real-IP first", "10.1.2.3:5000", "1.1.1.1", "2.2.2.2", "", "1.1.1.1"},
      {"trusted: first forwarded entry", "10.1.2.3:5000", "", "2.2.2.2, 3.3.3.3", "", "2.2.2.2"},
      {"trusted: blank before comma stays", "10.1.2.3:5000", "", "2.2.2.2 ,3.3.3.3", "",
       "2.2.2.2 "},
      {"trusted: single forwarded value", "10.1.2.3:5000", "", "4.4.4.4", "", "4.4.4.4"},
      {"trusted IPv6 peer", "[::1]:80", "5.5.5.5", "", "", "5.5.5.5"},
      {"context value wins", "10.1.2.3:5000", "1.1.1.1", "2.2.2.2", "9.9.9.9", "9.9.9.9"},
      {"peer without port", "10.1.2.3", "1.1.1.1", "", "", ""},
      {"no headers", "10.1.2.3:5000", "", "", "", "10.1.2.3"},
      {"PROXY header from a trusted peer wins over headers", "10.1.2.3:5000", "1.1.1.1",
       "2.2.2.2", "", "198.51.100.4", "198.51.100.4:40000"},
      {"PROXY header naming IPv6", "10.1.2.3:5000", "", "", "", "2001:db8::4",
       "[2001:db8::4]:40000"},
      {"PROXY header from an untrusted peer ignored", "203.0.113.9:5000", "", "", "",
       "203.0.113.9", "198.51.100.4:40000"},
      {"context value wins over a PROXY header", "10.1.2.3:5000", "", "", "9.9.9.9", "9.9.9.9",
       "198.51.100.4:40000"},
  };
  for (const auto& c : cases) {
    platform::http::Request request;
    request.remote_addr = c.peer;
    // An empty string in the table means that the header is not sent at all.
    if (*c.real_ip) request.headers.Add("X-Real-IP", c.real_ip);
    if (*c.forwarded) request.headers.Add("X-Forwarded-For", c.forwarded);
    request.proxy_source = c.proxy_source;
    EXPECT_EQ(RealIP(request, *trusted, c.context), c.want) << c.name;
  }
}

TEST(TrustedNetworks, ParseAndContain) {
  auto networks = TrustedNetworks::Parse({"192.168.1.0/24", "172.16.0.1", "fd00::/8"});
  ASSERT_TRUE(networks);
  for (const char* inside : {"192.168.1.0", "192.168.1.255", "172.16.0.1", "fd12::1"}) {
    EXPECT_TRUE(networks->Contains(inside)) << inside;
  }
  for (const char* outside : {"192.168.2.1", "172.16.0.2", "fe80::1", "garbage", ""}) {
    EXPECT_FALSE(networks->Contains(outside)) << outside;
  }
  // An IPv4 prefix has at most 32 bits and an IPv6 prefix at most 128; a host name or a missing
  // length is refused too.
  for (const char* bad : {"10.0.0.0/33", "host/8", "10.0.0.0/", "::/129"}) {
    EXPECT_FALSE(TrustedNetworks::Parse({bad})) << bad;
  }
  // The node's set starts out default-constructed, so not even loopback is trusted until a list is
  // installed.
  EXPECT_FALSE(TrustedNetworks{}.Contains("127.0.0.1"));
}

TEST(RequestForms, CanonicalNamesQueriesAndPaths) {
  // Letters at the start and after a "-" become capitals and the others small; a name with a space
  // is not a valid field name and comes back unchanged.
  for (auto [given, want] :
       std::vector<std::pair<std::string, std::string>>{{"content-type", "Content-Type"},
                                                        {"X-FORWARDED-FOR", "X-Forwarded-For"},
                                                        {"etag", "Etag"},
                                                        {"bad header", "bad header"},
                                                        {"x--y", "X--Y"}}) {
    EXPECT_EQ(CanonicalHeaderKey(given), want) << given;
  }
  platform::http::Values values{{"b", {"x y", "2"}}, {"a", {"&="}}, {"c", {""}}};
  // Keys given as b, a, c come out sorted, while the two values of "b" keep their order. An empty
  // value still gets its "=".
  EXPECT_EQ(EncodeQuery(values), "a=%26%3D&b=x+y&b=2&c=");
  EXPECT_EQ(EncodeQuery({}), "");
  // "%2F" stays escaped, since decoding it would turn one segment into two.
  EXPECT_EQ(RawPath("/a%2Fb/c?x=1"), "/a%2Fb/c");
  EXPECT_EQ(RawPath("?x=1"), "/");
  // An absolute-form target's path is the part after its authority.
  EXPECT_EQ(RawPath("http://evil.example/raw/a%2Fb?q=1"), "/raw/a%2Fb");
  EXPECT_EQ(RawPath("https://evil.example"), "/");
}

// "/a b/../c d" shows both steps: the cleaning leaves "/c d", the escaping makes it "/c%20d". The
// query is appended as it was sent.
TEST(CleanPath, UncleanPathsAreSentToTheirCleanForm) {
  struct Case {
    std::string path;
    std::string query;
    std::string location;  // empty: served as it is
  } cases[] = {
      {"/static/x", "", ""},
      {"/static/", "", ""},
      {"/static/../secret.txt", "a=1", "/secret.txt?a=1"},
      {"/../../etc", "", "/etc"},
      {"/a//b/./c/", "", "/a/b/c/"},
      {"/a b/../c d", "", "/c%20d"},
  };
  for (const auto& c : cases) {
    platform::http::Request request;
    request.path = c.path;
    request.raw_query = c.query;
    platform::http::Response response;
    EXPECT_EQ(RedirectUncleanPath(request, response), !c.location.empty()) << c.path;
    // A path served as it is gets no redirect, so there is no status or "Location" to compare.
    if (c.location.empty()) continue;
    EXPECT_EQ(response.Status(), 301) << c.path;
    EXPECT_EQ(response.Header().Get("Location"), c.location) << c.path;
  }
}

TEST(CleanPath, NeedsCleaningOnlyForDotSegmentsAndRepeatedSlashes) {
  // "/a/." and "/a/.." end right behind their dots, where the scan has no next slash to find.
  for (std::string_view path : {"/a/.", "/a/..", "/./a", "/a//b", "//", "/a/../"}) {
    EXPECT_TRUE(NeedsCleaning(path)) << path;
  }
  // Dots that begin or fill a longer name, as in ".c", "..d" and "...", are no dot segments. "*"
  // and the empty path are not rooted and count as clean.
  for (std::string_view path : {"/", "/a/", "/a.b/.c/..d/...", "/file.txt", "*", ""}) {
    EXPECT_FALSE(NeedsCleaning(path)) << path;
  }
}

TEST(CleanPath, ClimbingAboveTheRootIsToldApart) {
  // "/a/b/../../.." counts 1, 2, 1, 0, -1, so only its last segment climbs out.
  for (std::string_view path : {"/../x", "../x", "/a/../../x", "/a/b/../../..", ".."}) {
    EXPECT_TRUE(ClimbsAboveRoot(path)) << path;
  }
  // Coming back to depth 0 is allowed, as in "/a/b/../../". In "/a//../b" the empty segment adds
  // no depth, and the ".." takes back the "a".
  for (std::string_view path : {"/a/../x", "/a/b/../../", "/..x/y", "/a..b", "/a//../b", "/"}) {
    EXPECT_FALSE(ClimbsAboveRoot(path)) << path;
  }
  // The path is rooted to "/../x/" first, the ".." at the root is dropped, and the closing slash
  // is kept.
  EXPECT_EQ(CleanKeepingSlash("../x/"), "/x/");
}

// Fields of either letter case are joined in the order sent, with the peer's address last and IPv6
// brackets removed. Without a port the result is empty, even though a forwarded address was sent.
TEST(RequestIPHops, TheHopsSentThenTheClient) {
  struct Case {
    const char* remote_addr;
    std::vector<std::pair<const char*, const char*>> fields;
    const char* want;
  } cases[] = {
      {"127.0.0.1:5000", {}, "127.0.0.1"},
      {"[::1]:5000", {}, "::1"},
      {"10.9.9.9:1",
       {{"x-forwarded-for", "10.0.0.1"}, {"A", "b"}, {"X-Forwarded-For", "10.0.0.2, 10.0.0.3"}},
       "10.0.0.1, 10.0.0.2, 10.0.0.3, 10.9.9.9"},
      {"no-port", {{"X-Forwarded-For", "10.0.0.1"}}, ""},
  };
  for (const auto& c : cases) {
    platform::http::Request request;
    request.remote_addr = c.remote_addr;
    for (const auto& [name, value] : c.fields) request.headers.Add(name, value);
    EXPECT_EQ(RequestIPHops(request), c.want) << c.remote_addr;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::request
