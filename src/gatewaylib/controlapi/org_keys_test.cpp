/*
 * Calls the organisation and key policy routes through the control API fixture, then checks both
 * the answer and what Redis holds afterwards. Each test prepares its own state: loaded APIs decide
 * whether an organisation can be read or written, and records set straight into Redis stand for
 * data already there. Steps within a test build on one another, so their order matters: a write
 * must come before the read, list or delete that expects its record.
 */
#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/control_api_fixture.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using Json = nlohmann::json;

class ControlOrgKeys : public test_support::ControlApiFixture {
 protected:
  // A missing key reads as empty text and becomes a null Json, so a later comparison fails as an
  // expectation and not as a parse error.
  Json Stored(const std::string& name) {
    std::string text = Redis({"GET", name});
    return text.empty() ? Json() : record::ParseJsonOrThrow(text);
  }
};

TEST_F(ControlOrgKeys, WritesReadsListsAndDeletes) {
  LoadApis({Api("a1", "o1"), Api("a2", "o2")});
  auto added = Call("POST", "/orv/org/keys/o1?reset_quota=1", R"({"quota_renewal_rate":60})");
  ASSERT_EQ(added.Status(), 200) << added.Body();
  EXPECT_EQ(added.Body(), "{\"key\":\"o1\",\"status\":\"ok\",\"action\":\"added\"}\n");
  // The renewal time is the current time plus the 60 seconds sent; the margin of 5 absorbs the
  // time the call takes.
  EXPECT_NEAR(Stored("orgkey.o1")["quota_renews"].get<std::int64_t>(), std::time(nullptr) + 60, 5);
  // The record now exists, so the action is "modified". The empty object replaces it whole, which
  // is why the read below finds a rate of 0 and not 60.
  EXPECT_EQ(Body(Call("PUT", "/orv/org/keys/o1", "{}"))["action"], "modified");

  auto read = Call("GET", "/orv/org/keys/o1");
  ASSERT_EQ(read.Status(), 200);
  EXPECT_EQ(Body(read)["quota_renewal_rate"], 0);
  EXPECT_EQ(Body(Call("GET", "/orv/org/keys/"))["keys"], Json({"o1"}));

  EXPECT_EQ(Body(Call("DELETE", "/orv/org/keys/o1"))["action"], "deleted");
  EXPECT_EQ(Redis({"EXISTS", "orgkey.o1"}), "0");
  auto again = Call("DELETE", "/orv/org/keys/o1");
  EXPECT_EQ(again.Status(), 400);
  EXPECT_EQ(Body(again)["message"], "Failed to remove the key");

  EXPECT_EQ(Body(Call("POST", "/orv/org/keys/o1", "not json"))["message"], "Request malformed");
}

TEST_F(ControlOrgKeys, AnOrganisationWithoutLoadedApis) {
  // A read never goes through another organisation's API.
  LoadApis({Api("a2", "o2")});
  // The record is really in Redis, so the 404 comes from the organisation having no loaded API.
  Redis({"SET", "orgkey.o9", "{}"});
  auto read = Call("GET", "/orv/org/keys/o9");
  EXPECT_EQ(read.Status(), 404);
  EXPECT_EQ(Body(read)["message"], "Org not found");
  // A write goes to the default store unless that is suppressed.
  ASSERT_EQ(Call("POST", "/orv/org/keys/o8", R"({"rate":4})").Status(), 200);
  EXPECT_EQ(Stored("orgkey.o8")["rate"], 4);
  // And it can be removed from there.
  EXPECT_EQ(Body(Call("DELETE", "/orv/org/keys/o8"))["action"], "deleted");
  EXPECT_EQ(Redis({"EXISTS", "orgkey.o8"}), "0");
  Configure([](config::Config& c) { c.SupressDefaultOrgStore = true; });
  auto suppressed = Call("POST", "/orv/org/keys/o7", "{}");
  EXPECT_EQ(suppressed.Status(), 404);
  EXPECT_EQ(Body(suppressed)["message"], "No such organisation found in Active API list");
  EXPECT_EQ(Redis({"EXISTS", "orgkey.o7"}), "0");
  // No API at all: nothing to list or delete.
  LoadApis({});
  EXPECT_EQ(Body(Call("GET", "/orv/org/keys"))["message"], "ORG not found");
  EXPECT_EQ(Body(Call("DELETE", "/orv/org/keys/o9"))["message"], "Org not found");
  EXPECT_EQ(Redis({"EXISTS", "orgkey.o9"}), "1");
}

TEST_F(ControlOrgKeys, KeyPolicyRoute) {
  Redis({"SET", "apikey-h1", R"({"org_id":"o1","apply_policy_id":"old","rate":2})"});
  auto r = Call("POST", "/orv/keys/policy/h1", R"({"policy":"p1","apply_policies":["p2"]})");
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_EQ(r.Body(), "{\"key\":\"h1\",\"status\":\"ok\",\"action\":\"updated\"}\n");
  Json stored = Stored("apikey-h1");
  // The single policy is appended after the listed ones, the old single id is cleared and
  // unrelated fields such as the rate survive.
  EXPECT_EQ(stored["apply_policies"], Json({"p2", "p1"}));
  EXPECT_EQ(stored["apply_policy_id"], "");
  EXPECT_EQ(stored["rate"], 2);

  // An empty instruction is valid and clears the policy list.
  ASSERT_EQ(Call("POST", "/orv/keys/policy/h1", "{}").Status(), 200);
  EXPECT_EQ(Stored("apikey-h1")["apply_policies"], Json::array());

  // The second body is valid JSON with a string where a list belongs; the last one decodes, so its
  // 404 comes from the key lookup.
  struct Case {
    std::string key;
    std::string body;
    int status;
    std::string message;
  } cases[] = {{"h1", "not json", 400, "Couldn't decode instruction"},
               {"h1", R"({"apply_policies":"p1"})", 400, "Couldn't decode instruction"},
               {"nothere", "{}", 404, "Key not found"}};
  for (const auto& c : cases) {
    auto answer = Call("POST", "/orv/keys/policy/" + c.key, c.body);
    EXPECT_EQ(answer.Status(), c.status) << c.body;
    EXPECT_EQ(Body(answer)["message"], c.message) << c.body;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::controlapi
