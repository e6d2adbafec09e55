/*
 * Checks the node's control endpoints: the liveness reply, the per-API health values, cache
 * invalidation and the certificate calls. The liveness test calls LiveCheckHandler directly on
 * hand-made requests, while the others go through Call on the shared fixture and compare status
 * codes and JSON bodies. Steps inside a test build on each other, so keys, certificates and
 * configuration set early are what the later requests act on.
 */
#include <gtest/gtest.h>

#include "gatewaylib/controlapi/health.hpp"
#include "gatewaylib/controlapi/liveness.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/control_api_fixture.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using Json = nlohmann::json;

class ControlNodeEndpoints : public test_support::ControlApiFixture {
 protected:
  // The published health results are static and outlive a test, so they are emptied here to keep
  // one test's components out of the next.
  void TearDown() override {
    SetHealthCheckInfo({});
    ControlApiFixture::TearDown();
  }
};

TEST(ControlLiveness, StatusFollowsTheComponentsAndIsAlways200) {
  HealthCheckItem pass{.Status = "pass", .ComponentType = "datastore", .Time = "t"};
  HealthCheckItem fail{.Status = "fail", .Output = "down", .Time = "t"};
  struct Case {
    HealthCheckInfo info;
    std::string status;
  } cases[] = {{{}, "pass"},
               {{{"redis", pass}, {"dashboard", fail}}, "warn"},
               {{{"redis", fail}, {"dashboard", fail}}, "fail"},
               {{{"redis", pass}}, "pass"}};
  for (const auto& c : cases) {
    SetHealthCheckInfo(c.info);
    platform::http::Request request;
    request.method = "GET";
    platform::http::Response response;
    LiveCheckHandler(request, response);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Header().Get("Content-Type"), "application/json");
    Json reply = record::ParseJsonOrThrow(response.Body());
    EXPECT_EQ(reply["status"], c.status);
    // Details is declared with OmitEmpty, so an empty map must leave the key out of the reply
    // altogether, not show it as an empty object.
    EXPECT_EQ(reply.contains("details"), !c.info.empty());
    if (c.info.empty()) {
      EXPECT_EQ(response.Body(),
                "{\"status\":\"pass\",\"version\":\"v3.0.1\",\"description\":\"Orv GW\"}\n");
    }
  }
  // Compares the whole object: the item has no Output or ComponentID, so an extra "output" or
  // "componentId" key would fail the test.
  EXPECT_EQ(record::ParseJsonOrThrow(std::string([] {
              platform::http::Response r;
              platform::http::Request q;
              q.method = "GET";
              SetHealthCheckInfo(
                  {{"redis", {.Status = "pass", .ComponentType = "datastore", .Time = "t"}}});
              LiveCheckHandler(q, r);
              return std::string(r.Body());
            }()))["details"]["redis"],
            (Json{{"status", "pass"}, {"componentType", "datastore"}, {"time", "t"}}));
  // This test doesn't use the fixture, so no TearDown clears the results for it.
  SetHealthCheckInfo({});

  platform::http::Request post;
  post.method = "POST";
  platform::http::Response refused;
  LiveCheckHandler(post, refused);
  EXPECT_EQ(refused.Status(), 405);
  EXPECT_EQ(refused.Body(), "{\"status\":\"error\",\"message\":\"Method Not Allowed\"}\n");
}

TEST_F(ControlNodeEndpoints, HealthValues) {
  LoadApis({Api("a1", "o1")});
  EXPECT_EQ(Body(Call("GET", "/orv/health?api_id=a1"))["message"],
            "Health checks are not enabled for this node");
  // Enabled only after the first request, because the same request answers 200 once the flag is
  // set.
  Configure([](config::Config& c) { c.HealthCheck.EnableHealthChecks = true; });
  EXPECT_EQ(Body(Call("GET", "/orv/health"))["message"], "missing api_id parameter");
  auto unknown = Call("GET", "/orv/health?api_id=zz");
  EXPECT_EQ(unknown.Status(), 404);
  EXPECT_EQ(Body(unknown)["message"], "API ID not found");
  auto values = Call("GET", "/orv/health?api_id=a1");
  ASSERT_EQ(values.Status(), 200) << values.Body();
  EXPECT_EQ(values.Body(),
            "{\"throttle_reqests_per_second\":0,\"quota_violations_per_second\":0,"
            "\"key_failures_per_second\":0,\"average_upstream_latency\":0,"
            "\"average_requests_per_second\":0}\n");
}

TEST_F(ControlNodeEndpoints, CacheInvalidationKeepsToTheApi) {
  for (const std::string key :
       {"cache-a1a1x", "cache-a1a1y", "cache-a2a2x", "cache-a*a*x", "cache-b1b1x", "other"}) {
    Redis({"SET", key, "1"});
  }
  // An API's keys start with "cache-" and its id written twice. For "a*" the star must be taken
  // literally, so only "cache-a*a*x" goes. "zz" matches no key and still gets the ok reply.
  struct Case {
    std::string api;
    std::vector<std::string> gone;
  } cases[] = {{"a*", {"cache-a*a*x"}}, {"a1", {"cache-a1a1x", "cache-a1a1y"}}, {"zz", {}}};
  for (const auto& c : cases) {
    auto r = Call("DELETE", "/orv/cache/" + c.api);
    EXPECT_EQ(r.Body(), "{\"status\":\"ok\",\"message\":\"cache invalidated\"}\n");
    for (const auto& key : c.gone) EXPECT_EQ(Redis({"EXISTS", key}), "0") << key;
  }
  // "cache-a2a2x" is the telling one: an unescaped pattern for "a*" would have matched it too.
  for (const std::string key : {"cache-a2a2x", "cache-b1b1x", "other"}) {
    EXPECT_EQ(Redis({"EXISTS", key}), "1") << key;
  }
  // The characters with a meaning in Redis patterns are escaped in both copies of the id, and only
  // the closing star stays a wildcard.
  EXPECT_EQ(CachePattern("a?[b]"), "cache-a\\?\\[b\\]a\\?\\[b\\]*");

  // Redis is stopped last because the steps above need it running. The DELETE for "a1" that
  // succeeded earlier must now report a failure.
  redis_.Stop();
  storage::RedisSlots::Shared()->Check();
  auto down = Call("DELETE", "/orv/cache/a1");
  EXPECT_EQ(down.Status(), 500);
  EXPECT_EQ(Body(down)["message"], "Cache invalidation failed");
}

TEST_F(ControlNodeEndpoints, Certificates) {
  // With no certificates the list is null, not an empty array.
  EXPECT_EQ(Call("GET", "/orv/certs").Body(), "{\"certs\":null}\n");
  auto key = test_support::pki::NewEcKey();
  auto cert = test_support::pki::NewCertificate({.common_name = "one"}, key.get());
  std::string pem = test_support::pki::CertificatePem(cert.get());

  // Organisation ids are hex, as certificate ids of the store must be.
  const std::string org = "5e9d9544a1dcd60001d0ed20";
  auto added = Call("POST", "/orv/certs?org_id=" + org, pem);
  ASSERT_EQ(added.Status(), 200) << added.Body();
  std::string id = Body(added)["id"];
  // The id is the organisation id followed by 64 characters, the length of a SHA-256 digest in
  // hex: 24 + 64 = 88 here.
  EXPECT_EQ(id.size(), org.size() + 64u);
  EXPECT_EQ(Body(added)["message"], "Certificate added");
  // The same PEM yields the same id, so the second upload is refused. The extra path segment makes
  // no difference to that.
  auto again = Call("POST", "/orv/certs/ignored?org_id=" + org, pem);
  EXPECT_EQ(again.Status(), 403);
  EXPECT_EQ(Body(again)["message"], "Certificate with " + id + " id already exists");
  EXPECT_EQ(Call("POST", "/orv/certs", "not pem").Status(), 403);

  EXPECT_EQ(Body(Call("GET", "/orv/certs?org_id=" + org))["certs"], Json({id}));
  auto one = Body(Call("GET", "/orv/certs/" + id));
  EXPECT_EQ(one["id"], id);
  EXPECT_EQ(one["has_private"], false);
  // Has the length of a real id but names no stored certificate.
  std::string missing = org + std::string(64, 'a');
  // A list of ids keeps its order and puts null where one is missing, whereas a single missing id,
  // asked for below, is a 404.
  auto pair = Body(Call("GET", "/orv/certs/" + id + "," + missing));
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0]["id"], id);
  EXPECT_TRUE(pair[1].is_null());
  auto alone = Call("GET", "/orv/certs/" + missing);
  EXPECT_EQ(alone.Status(), 404);
  EXPECT_EQ(Body(alone)["message"], "Certificate with given SHA256 fingerprint not found");

  EXPECT_EQ(Call("DELETE", "/orv/certs").Status(), 405);
  auto removed = Call("DELETE", "/orv/certs/" + id);
  EXPECT_EQ(removed.Body(), "{\"status\":\"ok\",\"message\":\"removed\"}\n");
  // The organisation came from the id: its index no longer names the certificate.
  EXPECT_EQ(Call("GET", "/orv/certs?org_id=" + org).Body(), "{\"certs\":null}\n");
  EXPECT_EQ(Call("GET", "/orv/certs/" + id).Status(), 404);
  // Removing an id that isn't stored gets the same message as a real removal.
  EXPECT_EQ(Body(Call("DELETE", "/orv/certs/" + missing))["message"], "removed");
}

}  // namespace
}  // namespace orv::gatewaylib::controlapi
