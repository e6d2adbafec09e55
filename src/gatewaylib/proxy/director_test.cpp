/*
 * Drives a `Director` with specs built from JSON and checks what it writes into an outgoing
 * request: target, host, scheme and agent. Lambdas stand in for the uptime check and the discovery
 * fetch, so the tests choose which hosts are down and what each fetch answers. The caching tests
 * count fetches to tell a cached host from a newly fetched one, and empty the cache through the
 * `DirectorState`, directly or by tripping a breaker. The last tests give `ServiceDiscovery` raw
 * answers and compare the hosts it reads from them.
 */
#include "gatewaylib/proxy/director.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "gatewaylib/proxy/service_discovery.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using Json = record::Json;

std::shared_ptr<apispec::APISpec> ApiSpec(const Json& proxy, const std::string& protocol = "") {
  return test_support::SpecFromJson({{"api_id", "d1"}, {"protocol", protocol}, {"proxy", proxy}});
}

// The URL's host and scheme stay unset, so whatever a test finds there was put in by `Direct`.
OutgoingRequest Out(std::string path, std::string query = "") {
  OutgoingRequest out;
  out.method = "GET";
  out.url.path = std::move(path);
  out.url.raw_query = std::move(query);
  return out;
}

// An empty request path loses the target's trailing slash, "/base/" becoming "/base", unless
// `disable_strip_slash` keeps it. The target's own query goes first: "a=1" and "b=2" give
// "a=1&b=2", and no stray "&" or "?" is left when one of them is missing.
TEST(Director, JoinsTargetPathAndQuery) {
  struct Case {
    std::string target, path, query;
    bool disable_strip_slash;
    std::string want;
  } cases[] = {
      {"http://up/base/", "/items", "", false, "/base/items"},
      {"http://up/base/", "", "", false, "/base"},
      {"http://up/base/", "", "", true, "/base/"},
      {"http://up/base?a=1", "/x", "b=2", false, "/base/x?a=1&b=2"},
      {"http://up/base?a=1", "/x", "", false, "/base/x?a=1"},
      {"http://up/base", "/x", "b=2", false, "/base/x?b=2"},
      // A target path of slashes alone, or none: the request's path as it is, or joined.
      {"http://up/", "/items", "", false, "/items"},
      {"http://up", "/items", "b=2", false, "/items?b=2"},
      {"http://up//", "/items/", "", false, "/items/"},
      {"http://up/", "//items", "", false, "/items"},
      {"http://up/", "items", "", false, "/items"},
      {"http://up/", "/", "", false, "/"},
      {"http://up/", "", "", true, "/"},
  };
  for (const auto& c : cases) {
    auto spec = ApiSpec({{"target_url", c.target}, {"disable_strip_slash", c.disable_strip_slash}});
    Director director(spec, *ParseTargetUrl(c.target));
    auto out = Out(c.path, c.query);
    director.Direct(out, ctx::RequestContext{});
    EXPECT_EQ(out.RequestTarget(), c.want) << c.target << " + " << c.path;
    EXPECT_EQ(out.host, "up");
    // The rvalue form may take the path out of `out`, so it is checked last; it must give the same
    // text as the form that leaves the request intact.
    EXPECT_EQ(std::move(out).RequestTarget(), c.want) << "taken: " << c.target << " + " << c.path;
  }
}

// The port a target names, else its scheme's own; an IPv6 address's colons are not a port's.
TEST(TargetUrlPort, NamedOrTheSchemes) {
  const struct {
    std::string url;
    int port;
  } cases[] = {{"http://up/", 80},        {"https://up/", 443},      {"http://up:8080/x", 8080},
               {"https://[::1]/", 443},   {"http://[::1]:81/", 81},  {"ws://up:1/", 1}};
  for (const auto& c : cases) EXPECT_EQ(ParseTargetUrl(c.url)->Port(), c.port) << c.url;
}

TEST(Director, SchemesAndUserAgent) {
  // A scheme already on the host is kept, not doubled; a bare host gets the given protocol, or
  // http when that is empty.
  EXPECT_EQ(EnsureTransport("h1", ""), "http://h1");
  EXPECT_EQ(EnsureTransport("https://h1", ""), "https://h1");
  EXPECT_EQ(EnsureTransport("h1", "https"), "https://h1");
  EXPECT_EQ(EnsureTransport("https://h1", "https"), "https://h1");

  auto spec = ApiSpec({{"target_url", "wss://up/"}});
  Director director(spec, *ParseTargetUrl("wss://up/"));
  auto bare = Out("/x");
  director.Direct(bare, ctx::RequestContext{});
  // A WebSocket target is reached over HTTP, since its handshake is an HTTP request: wss therefore
  // becomes https.
  EXPECT_EQ(bare.url.scheme, "https");
  EXPECT_EQ(bare.headers.Get("User-Agent"), DefaultUserAgent());
  EXPECT_EQ(DefaultUserAgent(), "Orv/v3.0.1");
  // A User-Agent that is present but empty counts as the client's choice; the default fills in
  // only for a missing field.
  auto empty_agent = Out("/x");
  empty_agent.headers.Set("User-Agent", "");
  director.Direct(empty_agent, ctx::RequestContext{});
  EXPECT_TRUE(empty_agent.headers.Has("User-Agent"));
  EXPECT_EQ(empty_agent.headers.Get("User-Agent"), "");
}

TEST(Director, LoadBalancingSkipsHostsThatAreDown) {
  auto spec = ApiSpec({{"enable_load_balancing", true}, {"check_host_against_uptime_tests", true}});
  std::set<std::string> down = {"http://h2"};
  // `down` is captured by reference, so assigning to it later changes what this same director
  // sees.
  Director director(spec, TargetUrl{}, [&](const std::string& url) { return down.contains(url); });
  std::vector<std::string> hosts = {"h1", "h2", "h3"};
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) seen.push_back(*director.NextTarget(hosts));
  // Skipping a host uses up no turn. The calls start at 0, 1 and 2: the first takes h1, the second
  // finds h2 down and moves on to h3, the third starts at h3. Had the skip advanced the counter,
  // the third call would have wrapped to h1.
  EXPECT_EQ(seen, (std::vector<std::string>{"http://h1", "http://h3", "http://h3"}));
  down = {"http://h1", "http://h2", "http://h3"};
  auto none = director.NextTarget(hosts);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "all hosts are down, uptime tests are failing");
  EXPECT_FALSE(director.NextTarget({}));
}

TEST(Director, RoundRobinCyclesAndIgnoresEmptyLists) {
  RoundRobin rr;
  // Called first on purpose: had it advanced the position, the sequence below would begin at 1.
  EXPECT_EQ(rr.WithLen(0), 0);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(rr.WithLen(3));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0})) << "a length of 0 did not advance";
}

TEST(Director, DiscoveredHostsAreCachedAndAnEmptyAnswerIsAskedAgain) {
  auto spec = ApiSpec({{"service_discovery", {{"use_discovery_service", true},
                                              {"query_endpoint", "http://registry"},
                                              {"cache_timeout", 60}}}});
  // One entry per fetch, in order. The test makes exactly three fetches, so another one needs
  // another entry here.
  std::vector<std::vector<std::string>> answers = {{}, {"h1:80"}, {"h2:80"}};
  int asked = 0;
  Director director(spec, *ParseTargetUrl("http://first/"), {},
                    [&](const apidef::ServiceDiscoveryConfiguration&) {
                      return Result<std::vector<std::string>>(answers[asked++]);
                    });
  auto out = Out("/x");
  director.Direct(out, ctx::RequestContext{});
  // The empty answer is not cached: this request goes to a loopback address, and the next one asks
  // again and gets h1.
  EXPECT_TRUE(out.url.host.starts_with("127.0.0.1:")) << "no host: all hosts are down";
  out = Out("/x");
  director.Direct(out, ctx::RequestContext{});
  EXPECT_EQ(out.url.host, "h1:80");
  out = Out("/x");
  director.Direct(out, ctx::RequestContext{});
  EXPECT_EQ(out.url.host, "h1:80") << "from the cache";
  // Three requests, two fetches: the third was served from the cache.
  EXPECT_EQ(asked, 2);
  director.State().ServiceCache.Forget();  // what a tripped breaker or a hard timeout does
  out = Out("/x");
  director.Direct(out, ctx::RequestContext{});
  EXPECT_EQ(out.url.host, "h2:80");
}

TEST(Director, ATrippedBreakerMakesItsApisDirectorsAskDiscoveryAgain) {
  auto spec = test_support::SpecFromJson(
      {{"api_id", "cb"},
       {"proxy",
        {{"listen_path", "/cb/"},
         {"target_url", "http://first/"},
         {"service_discovery",
          {{"use_discovery_service", true}, {"query_endpoint", "http://registry"},
           {"cache_timeout", 60}}}}},
       {"version_data",
        {{"not_versioned", true},
         {"versions",
          {{"Default",
            {{"name", "Default"},
             {"use_extended_paths", true},
             {"extended_paths",
              {{"circuit_breakers",
                {{{"path", "/cb"}, {"method", "GET"}, {"threshold_percent", 0.5},
                  {"samples", 2}, {"return_to_service_after", 60}}}}}}}}}}}}});
  auto state = std::make_shared<DirectorState>();
  // The hook and the director must be given the same state; otherwise the trip would empty a cache
  // this director never reads.
  ForgetHostsWhenBreakersTrip(*spec, state);
  int asked = 0;
  Director director(spec, *ParseTargetUrl("http://first/"), {},
                    [&](const apidef::ServiceDiscoveryConfiguration&) {
                      ++asked;
                      return Result<std::vector<std::string>>(std::vector<std::string>{"h1:80"});
                    },
                    state);
  auto out = Out("/cb");
  director.Direct(out, ctx::RequestContext{});
  ASSERT_EQ(out.url.host, "h1:80");
  // Shows that the cache is filled before the trip, so finding it empty later means something.
  ASSERT_TRUE(state->ServiceCache.Fresh(std::chrono::steady_clock::now()));

  // The breaker lives in the compiled path rules, so it is found by the same walk that
  // `ForgetHostsWhenBreakersTrip` makes.
  std::shared_ptr<apispec::Breaker> breaker;
  for (const auto& [version, rules] : spec->RxPaths) {
    for (const auto& rule : rules) {
      if (rule.CircuitBreaker.CB) breaker = rule.CircuitBreaker.CB;
    }
  }
  ASSERT_TRUE(breaker);
  // Two failures fill the two samples at a rate of 1.0, over the threshold of 0.5, and trip the
  // breaker.
  breaker->Fail();
  breaker->Fail();
  // The hook runs on the breaker's event task, not inside `Fail`, so the test polls for its
  // effect, for at most ten seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state->ServiceCache.Fresh(std::chrono::steady_clock::now()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The loop also ends at the deadline; this check tells a timeout from a cache that was emptied.
  EXPECT_FALSE(state->ServiceCache.Fresh(std::chrono::steady_clock::now()))
      << "the trip did not reach the directors' state";
  out = Out("/cb");
  director.Direct(out, ctx::RequestContext{});
  EXPECT_EQ(asked, 2);
  spec->Release();
}

// Each host is built as host, then ":" and port, then the target path. A port may be a number or a
// string; `true` is neither and leaves "h:". With a nested query the parent path holds JSON as
// text, which is parsed again before the host is looked up. An empty list gives one empty host,
// not none.
TEST(ServiceDiscovery, ReadsHostsByTheConfiguredPaths) {
  struct Case {
    Json settings;
    std::string answer;
    std::vector<std::string> want;
  } cases[] = {
      {{{"data_path", "node.value"}, {"target_path", "/api"}},
       R"({"node": {"value": "http://h1:8080"}})",
       {"http://h1:8080/api"}},
      {{{"endpoint_returns_list", true}, {"use_target_list", true}, {"data_path", "addr"},
        {"port_data_path", "port"}, {"target_path", "/t"}},
       R"([{"addr": "a", "port": 8080}, {"addr": "b", "port": "9090"}])",
       {"a:8080/t", "b:9090/t"}},
      {{{"use_nested_query", true}, {"parent_data_path", "node.value"}, {"data_path", "host"},
        {"port_data_path", "port"}},
       R"({"node": {"value": "{\"host\": \"n1\", \"port\": 81}"}})",
       {"n1:81"}},
      {{{"data_path", "host"}, {"port_data_path", "port"}}, R"({"host": "h", "port": true})",
       {"h:"}},
      {{{"endpoint_returns_list", true}, {"data_path", "addr"}}, "[]", {""}},
      {{{"data_path", "host"}, {"target_path", "/only"}}, "not json", {"/only"}},
      {{{"use_target_list", true}, {"parent_data_path", "nodes"}, {"data_path", "h"}},
       R"({"nodes": [{"h": "x1"}, {"h": "x2"}]})",
       {"x1", "x2"}},
  };
  for (const auto& c : cases) {
    apidef::ServiceDiscoveryConfiguration settings;
    // Passing through JSON text lets the cases use the definition's own field names and leaves
    // unnamed settings at their defaults.
    ASSERT_TRUE(record::FromJson(record::DumpJson(c.settings), settings));
    auto hosts = ServiceDiscovery(settings).ProcessRawData(c.answer);
    ASSERT_TRUE(hosts) << c.answer;
    EXPECT_EQ(*hosts, c.want) << c.settings << " " << c.answer;
  }
  // Unparsable text is an error only where a list is expected; for a single host, the "not json"
  // case above still yields its target path.
  apidef::ServiceDiscoveryConfiguration list;
  list.EndpointReturnsList = true;
  EXPECT_FALSE(ServiceDiscovery(list).ProcessRawData("[broken")) << "a list that is not JSON";
}

TEST(ServiceDiscovery, PathsWalkIntoArrays) {
  auto doc = record::ParseJsonOrThrow(R"({"a": [{"b": 1}, {"c": 2}, {"b": 3}], "": "top"})");
  // At an array the rest of the path is applied to each element, and those without the key are
  // skipped: 1 and 3 are collected, while {"c": 2} adds nothing.
  EXPECT_EQ(*DecodeToNameSpace("a.b", doc), record::ParseJsonOrThrow("[1, 3]"));
  // No element has the key, so the result is no value, not an empty array.
  EXPECT_FALSE(DecodeToNameSpace("a.d", doc));
  // A path that goes on past a number finds nothing.
  EXPECT_FALSE(DecodeToNameSpace("a.b.c", record::ParseJsonOrThrow(R"({"a": {"b": 1}})")));
  EXPECT_EQ(*DecodeToNameSpace("", doc), "top");
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
