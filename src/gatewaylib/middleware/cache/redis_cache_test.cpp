/*
 * Drives the cache step as a worker would, with may_block true, so lookups read through the store
 * rather than a pipelined connection. On a miss the step calls a fake proxy, which hands its
 * answer to the tap; the step then encodes an entry and queues the write. Writes and deletes run
 * on the step's background thread, so the tests poll Redis for their effect. Keys are spelled out
 * by hand here, so a change to the key layout in the step has to be made in these tests too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "gatewaylib/middleware/cache/cache_entry.hpp"
#include "gatewaylib/middleware/cache/redis_cache.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "lib/secure/secure.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::middleware::cache {
namespace {

using namespace test_support;

// The proxy as the step sees it: an upstream that answers `status` with an ETag and the
// headers a test adds, counted; kept answers written as they are.
struct FakeProxy {
  int upstream_calls = 0;
  // Calls that came with a tap, meaning the step was ready to keep the answer; the tap may still
  // decline it by status or upstream headers.
  int tapped_calls = 0;
  int status = 200;
  platform::http::Headers upstream_headers;
  std::shared_ptr<ProxyCallbacks> callbacks = std::make_shared<ProxyCallbacks>();

  FakeProxy() {
    // The callback holds a raw pointer to this object, so the proxy must stay where it is and
    // outlive every step that can call it.
    callbacks->serve_with_cache = [this](Exchange& x, std::shared_ptr<const AnswerTap> tap) {
      ++upstream_calls;
      platform::http::Headers headers = upstream_headers;
      headers.Set("Etag", "\"v1\"");
      headers.Set("X-Up", "yes");
      // The call number tells a kept answer from a new one: a second "fresh 1" can only have come
      // from the cache, since another upstream call would say "fresh 2".
      const std::string body = "fresh " + std::to_string(upstream_calls);
      // The tap is null when the step wants nothing kept. It runs before the response is written,
      // so a cache write is already queued when the request returns.
      if (tap) {
        ++tapped_calls;
        (*tap)(status, headers, body);
      }
      for (const auto& field : headers.All()) x.response.Header().Add(field.name, field.value);
      x.response.WriteHeader(status);
      x.response.Write(body);
    };
    // Writes the status and body exactly as handed over, so a 304 with an empty body seen by a
    // test is the step's own doing.
    callbacks->write_stored = [](Exchange& x, StoredAnswer& stored) {
      for (const auto& field : stored.headers.All()) {
        x.response.Header().Add(field.name, field.value);
      }
      x.response.WriteHeader(stored.status);
      x.response.Write(stored.body);
    };
  }
};

class RedisCache : public ::testing::Test {
 protected:
  std::shared_ptr<ApiContext> Api(const Json& cache_options,
                                  const Json& extended_paths = Json::object()) {
    auto api = ApiWith(extended_paths, Json::object(), {{"cache_options", cache_options}});
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    auto stores = std::make_shared<NodeStores>();
    stores->cache =
        std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "cache-");
    api->stores = stores;
    return api;
  }
  // The value under the key of a keyless GET of `target` from 10.0.0.7, once it is written
  // (empty when it is not within a few seconds).
  std::string StoredValue(const std::string& target, const std::string& method = "GET") {
    // Built up as "cache-" from the store, the API id "a" twice, the client address, then the MD5
    // of method and target, for example of "GET-/api/x?q=1".
    const std::string key = "cache-aa10.0.0.7" + secure::Md5Hex(method + "-" + target);
    for (int i = 0; i < 300; ++i) {
      std::string value = redis_.Command({"GET", key});
      if (!value.empty()) return value;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  // Whether the key's Redis lifetime was set to `seconds` (some of which may have passed since,
  // on a busy machine).
  bool ExpiresIn(const std::string& key, int seconds) {
    // PTTL answers in milliseconds: for 60 seconds, anything above 50000 and up to 60000 passes.
    // It gives -1 for a key without a lifetime and -2 for a missing one, and both fail as long as
    // `seconds` is at least 10.
    const long left_ms = std::stol(redis_.Command({"PTTL", key}));
    return left_ms > (seconds - 10) * 1000L && left_ms <= seconds * 1000L;
  }
  struct Run {
    Outcome outcome;
    int status;
    std::string body;
    platform::http::Headers headers;
  };
  // Each call gets a new response and context, so two requests share only the step, the proxy and
  // what Redis holds.
  Run Send(RedisCacheMiddleware& step, const ApiContext& api, platform::http::Request request) {
    platform::http::Response response;
    ctx::RequestContext context;
    Exchange x{request, response, context, api, true};
    Run run{step.ProcessRequest(x, Json()), 0, "", {}};
    // Read only after the step has run, because the proxy callbacks fill the response during
    // ProcessRequest.
    run.status = response.Status();
    run.body = std::string(response.Body());
    run.headers = response.Header();
    return run;
  }

  // The steps are locals of the test bodies, so they are destroyed before the server and proxy
  // they use.
  RedisServer redis_;
  FakeProxy proxy_;
};

TEST_F(RedisCache, AMissIsKeptAndTheNextRequestAnsweredFromIt) {
  auto api =
      Api({{"enable_cache", true}, {"cache_all_safe_requests", true}, {"cache_timeout", 60}});
  RedisCacheMiddleware step(api, proxy_.callbacks);
  ASSERT_TRUE(step.EnabledForSpec(*api));
  auto first = Send(step, *api, MakeRequest("GET", "/api/x?q=1"));
  EXPECT_EQ(CaseCode(first.outcome), kAnsweredCode);
  EXPECT_EQ(first.body, "fresh 1");
  // Waiting for the entry here keeps the second request from racing the background write and
  // missing.
  const std::string value = StoredValue("/api/x?q=1");
  ASSERT_TRUE(std::regex_match(value, std::regex(R"(^[A-Za-z0-9+/=]+\|\d+$)"))) << value;
  EXPECT_TRUE(ExpiresIn("cache-aa10.0.0.7" + secure::Md5Hex("GET-/api/x?q=1"), 60));

  auto second = Send(step, *api, MakeRequest("GET", "/api/x?q=1"));
  EXPECT_EQ(CaseCode(second.outcome), kAnsweredCode);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "fresh 1");
  EXPECT_EQ(second.headers.Get("X-Orv-Cached-Response"), "1");
  EXPECT_EQ(second.headers.Get("X-Up"), "yes");
  EXPECT_EQ(proxy_.upstream_calls, 1);

  // If-None-Match naming the kept ETag among others: 304 without a body.
  platform::http::Headers conditional;
  // The comparison is weak, so W/"v1" names the kept "v1" although only one of them carries the
  // prefix.
  conditional.Add("If-None-Match", "\"v0\", W/\"v1\"");
  auto not_modified = Send(step, *api, MakeRequest("GET", "/api/x?q=1", conditional));
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.body, "");
  // Contains the text v1 but is a different tag, so the full answer is due.
  conditional.Set("If-None-Match", "\"v1x\"");
  EXPECT_EQ(Send(step, *api, MakeRequest("GET", "/api/x?q=1", conditional)).status, 200);

  // A POST is not a safe request, and no path rule caches it.
  EXPECT_EQ(CaseCode(Send(step, *api, MakeRequest("POST", "/api/x", {}, "b")).outcome), 200);
  // Still one call: the conditional requests were hits, and for the POST the step returned Next
  // without touching the proxy.
  EXPECT_EQ(proxy_.upstream_calls, 1);
}

TEST_F(RedisCache, EntriesThatCannotBeServedAreDeletedAndTheRequestServed) {
  auto api =
      Api({{"enable_cache", true}, {"cache_all_safe_requests", true}, {"cache_timeout", 60}});
  RedisCacheMiddleware step(api, proxy_.callbacks);
  // Ten minutes ahead, so the entries using it are rejected for their content and not for their
  // age.
  const std::string future = getTimeTTL(600);
  struct Case {
    std::string name, value;
  } cases[] = {
      {"not base64", "@@not base64@@|" + future},
      {"no expiry", base64::StdEncode(AnswerWire(200, {}, "old"))},
      {"three parts", "a|b|c"},
      {"expired", EncodeEntry(AnswerWire(200, {}, "old"), getTimeTTL(-5))},
      {"not an answer", EncodeEntry("hello", future)},
      {"empty", "|" + future},
  };
  for (const auto& c : cases) {
    const std::string key = "cache-aa10.0.0.7" + secure::Md5Hex("GET-/api/" + c.name);
    // Set without a Redis lifetime, so the key can disappear only through the step's delete.
    redis_.Command({"SET", key, c.value});
    const int calls = proxy_.upstream_calls;
    const int tapped = proxy_.tapped_calls;
    auto run = Send(step, *api, MakeRequest("GET", "/api/" + c.name));
    EXPECT_EQ(run.status, 200) << c.name;
    EXPECT_EQ(run.body, "fresh " + std::to_string(calls + 1)) << c.name;
    // After a bad entry the step serves with an empty lookup, which passes a null tap, so the
    // count stays put while upstream_calls rises.
    EXPECT_EQ(proxy_.tapped_calls, tapped) << c.name << ": the answer is not kept";
    EXPECT_FALSE(run.headers.Has("X-Orv-Cached-Response")) << c.name;
    bool deleted = false;
    for (int i = 0; i < 300 && !deleted; ++i) {
      deleted = redis_.Command({"EXISTS", key}) == "0";
      if (!deleted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(deleted) << c.name;
  }
}

// The status list is checked before the upstream headers. Under upstream control a missing action
// header keeps nothing even with a TTL of 30, while an unreadable TTL such as "soon" falls back to
// cache_timeout, 60.
TEST_F(RedisCache, WhatIsKeptFollowsTheStatusListAndTheUpstream) {
  struct Case {
    std::string name;
    Json options;
    int status;
    std::vector<std::pair<std::string, std::string>> upstream_headers;
    std::string ttl;  // "": nothing kept
  } cases[] = {
      {"status listed", {{"cache_response_codes", {200}}}, 200, {}, "60"},
      {"status not listed", {{"cache_response_codes", {200}}}, 404, {}, ""},
      {"empty list keeps any status", Json::object(), 500, {}, "60"},
      {"upstream control without the action",
       {{"enable_upstream_cache_control", true}},
       200,
       {{"X-Orv-Cache-Action-Set-Ttl", "30"}},
       ""},
      {"upstream control with a TTL",
       {{"enable_upstream_cache_control", true}},
       200,
       {{"X-Orv-Cache-Action-Set", "1"}, {"X-Orv-Cache-Action-Set-Ttl", "30"}},
       "30"},
      {"upstream TTL not a number",
       {{"enable_upstream_cache_control", true}},
       200,
       {{"X-Orv-Cache-Action-Set", "1"}, {"X-Orv-Cache-Action-Set-Ttl", "soon"}},
       "60"},
      {"a TTL header of its own",
       {{"enable_upstream_cache_control", true}, {"cache_control_ttl_header", "X-Keep"}},
       200,
       {{"X-Orv-Cache-Action-Set", "1"}, {"X-Keep", "45"}},
       "45"},
  };
  for (const auto& c : cases) {
    Json options = {
        {"enable_cache", true}, {"cache_all_safe_requests", true}, {"cache_timeout", 60}};
    // Lays the case's options over the common ones; keys the case doesn't name keep their values.
    options.merge_patch(c.options);
    auto api = Api(options);
    RedisCacheMiddleware step(api, proxy_.callbacks);
    proxy_.status = c.status;
    proxy_.upstream_headers = {};
    for (const auto& [name, value] : c.upstream_headers) proxy_.upstream_headers.Add(name, value);
    redis_.Command({"FLUSHALL"});
    // The case's index, found by pointer distance, gives each case its own key; this works only
    // while `c` is a reference into the array.
    const std::string target = "/api/" + std::to_string(&c - cases);
    auto run = Send(step, *api, MakeRequest("GET", target));
    EXPECT_EQ(run.status, c.status) << c.name;
    const std::string key = "cache-aa10.0.0.7" + secure::Md5Hex("GET-" + target);
    if (c.ttl.empty()) {
      // A write would have been handed to the step's writer before the request returned; it
      // takes a few milliseconds against the loopback Redis.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(redis_.Command({"EXISTS", key}), "0") << c.name;
    } else {
      // Polls until the entry exists, so the lifetime check below has a key to read.
      EXPECT_FALSE(StoredValue(target).empty()) << c.name;
      EXPECT_TRUE(ExpiresIn(key, std::stoi(c.ttl))) << c.name;
    }
  }
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::cache
