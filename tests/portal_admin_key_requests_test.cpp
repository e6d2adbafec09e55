// Key requests through the running dashboard's portal admin API: the list, approval (once,
// also when eight arrive together), rejection, and the direct grant, with an HttpStub as the
// gateway.
#include <gtest/gtest.h>

#include <thread>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portal/key_request.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/portal_admin_server.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::KeyRequestRecord;
using dashboard::portal::PortalDeveloper;
using record::Json;
using test_support::CannedResponse;
using test_support::ChannelListener;
using test_support::PortalAdminServer;

// Exercises the life of a key request over HTTP: tests put requests into the store directly, call
// the admin endpoints with Api, then compare the answer, the stored record and what reached the
// stub gateway. SetUp leaves one policy and one developer in policy_ and developer_, and
// StoreRequest copies whatever those hold at that moment, so a test that reassigns either must do
// so before storing the request. The gateway's hits add up over a whole test, so later counts
// include earlier approvals.
class PortalAdminKeyRequests : public PortalAdminServer {
 protected:
  void SetUp() override {
    PortalAdminServer::SetUp();
    // The k-new in this answer is the key that approvals and direct grants are later expected to
    // return as RawKey.
    gateway_.SetResponse(CannedResponse{.body = R"({"key":"k-new","status":"ok"})"});
    policy_ = StorePolicy(org_, "Gold", {"a1"});
    developer_ = StoreDeveloper({.Email = "dev@acme.test"});
    // Approval answers 500 when the organisation lacks a portal configuration or a catalogue, so
    // both are read here, before any test approves a request.
    ASSERT_EQ(Api("GET", "/portal/configuration").status, 200);  // made on first read
    ASSERT_EQ(Api("GET", "/portal/catalogue").status, 200);
  }
  // A stored request of the developer for the policy; its id.
  std::string StoreRequest(int day, bool approved = false) {
    KeyRequestRecord request;
    request.OrgId = org_;
    request.ByUser = developer_;
    request.ApplyPolicies = {policy_};
    request.Version = "v2";
    request.Approved = approved;
    // Each day adds 86,400 seconds, so day 1 is 1,700,086,400 and day 3 is 1,700,259,200. Requests
    // with different days therefore have a definite order by date.
    request.DateCreated = record::Time::FromUnix(1'700'000'000 + day * 86'400);
    // A failed insert gives an empty id and is not reported here.
    return dashboard::portal::PortalDBHandler{}.Insert(request).value_or("");
  }
  int KeysMade() { return gateway_.Hits("/orv/keys/create"); }

  std::string policy_, developer_;
  // Being a member, the listener exists before the test body triggers any notice. Its initialiser
  // may use server_ because base classes are constructed first.
  ChannelListener notices_{server_.redis().port(), "dashboard.ui.messages"};
};

TEST_F(PortalAdminKeyRequests, ListsByApprovalNewestFirst) {
  // Stored oldest first, so an answer in insertion order would fail the newest-first checks.
  const std::string old_one = StoreRequest(1);
  const std::string approved = StoreRequest(2, true);
  const std::string new_one = StoreRequest(3);
  // Collects the ids in the order of the answer, without sorting, so the comparisons below check
  // order as well as content.
  auto ids = [&](const std::string& query) {
    std::vector<std::string> out;
    auto listed = Api("GET", "/portal/requests" + query);
    EXPECT_EQ(listed.status, 200) << listed.body;
    for (const auto& r : listed.json["Data"]) {
      out.push_back(r.value("id", ""));
    }
    return out;
  };
  EXPECT_EQ(ids("?approved=false"), (std::vector<std::string>{new_one, old_one}));
  EXPECT_EQ(ids("?approved=true"), std::vector<std::string>{approved});
  // Only the lower-case words filter: TRUE matches neither, so approved and open requests come
  // back together.
  EXPECT_EQ(ids("?approved=TRUE"), (std::vector<std::string>{new_one, approved, old_one}));
}

TEST_F(PortalAdminKeyRequests, ApprovalMakesOneKeyEvenWhenEightArriveTogether) {
  const std::string id = StoreRequest(1);
  auto approved = Api("PUT", "/portal/requests/approve/" + id);
  ASSERT_EQ(approved.status, 200) << approved.body;
  // The whole object is compared, so Password must be present and empty for a policy whose key is
  // not basic auth.
  EXPECT_EQ(approved.json, record::ParseJsonOrThrow(R"({"RawKey":"k-new","Password":""})"));
  ExpectError(Api("PUT", "/portal/requests/approve/" + id), 400,
              "Key request has already been processed.");
  EXPECT_EQ(KeysMade(), 1);

  const std::string racing = StoreRequest(2);
  // Sized up front so that each thread writes only its own element. That needs no lock, and the
  // joins finish before the statuses are read.
  std::vector<int> statuses(8);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back(
        [&, i] { statuses[i] = Api("PUT", "/portal/requests/approve/" + racing).status; });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(std::ranges::count(statuses, 200), 1);
  EXPECT_EQ(std::ranges::count(statuses, 400), 7);
  // One key from the first approval plus one from the race: the seven refused callers made none.
  EXPECT_EQ(KeysMade(), 2);
}

TEST_F(PortalAdminKeyRequests, BasicAuthApprovalAnswersTheUserNameAndPassword) {
  dashboard::apis::ApiDefinition api;
  api.APIDefinition.Name = "Basic";
  api.APIDefinition.APIID = "basic1";
  api.APIDefinition.OrgID = org_;
  api.APIDefinition.UseBasicAuth = true;
  ASSERT_TRUE(api.InsertWithID());
  // Replaces the fixture's policy before StoreRequest copies policy_, so the approval goes through
  // the basic auth API just inserted.
  policy_ = StorePolicy(org_, "Basic", {"basic1"});
  const std::string id = StoreRequest(1);
  auto approved = Api("PUT", "/portal/requests/approve/" + id);
  ASSERT_EQ(approved.status, 200) << approved.body;
  // The password is not known in advance, so the credentials in the answer are checked against
  // those in the body posted to the gateway.
  Json sent;
  for (const auto& r : gateway_.Requests()) {
    if (r.method == "POST" && r.body.find("basic_auth_data") != std::string::npos) {
      sent = record::ParseJsonOrThrow(r.body)["basic_auth_data"];
    }
  }
  ASSERT_TRUE(sent.is_object());
  // The two fallbacks differ on purpose: if the field were absent on both sides, an empty string
  // against a dash would still fail.
  EXPECT_EQ(approved.json.value("RawKey", ""), sent.value("user", "-"));
  EXPECT_EQ(approved.json.value("Password", ""), sent.value("password", "-"));
  // Two empty passwords would satisfy the comparison above, so emptiness is ruled out separately.
  EXPECT_FALSE(approved.json.value("Password", "").empty());
}

TEST_F(PortalAdminKeyRequests, ApprovalNeedsTheCatalogueAndThePortalConfiguration) {
  const std::string id = StoreRequest(1);
  dashboard::portalkeys::ApiCatalogue catalogue;
  // The catalogue is loaded in full so that it can be put back after the first refusal. The second
  // refusal is then due to the missing configuration alone.
  ASSERT_TRUE(
      dashboard::portal::PortalDBHandler{}.GetOneBySearchParam({{"org_id", org_}}, catalogue));
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Delete(catalogue));
  ExpectError(Api("PUT", "/portal/requests/approve/" + id), 500, "Can't find API catalogue");
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(catalogue));
  dashboard::portal::PortalModelPortalConfig config;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.GetOneBySearchParam({{"org_id", org_}}, config));
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Delete(config));
  ExpectError(Api("PUT", "/portal/requests/approve/" + id), 500,
              "Portal not configured, please contact admin");
  // Both refusals must come before the gateway is called and must leave the request open.
  EXPECT_EQ(KeysMade(), 0);
  KeyRequestRecord stored;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.GetById(id, stored));
  EXPECT_FALSE(stored.Approved);
}

TEST_F(PortalAdminKeyRequests, AFailedApprovalLeavesTheRequestToApproveAgain) {
  // The developer is deleted first, while developer_ keeps the old id, so the request stored next
  // names a user who no longer exists.
  dashboard::portal::PortalDBHandler{}.Delete(
      PortalDeveloper{.Id = *record::ObjectId::FromHex(developer_)});
  const std::string id = StoreRequest(1);
  ExpectError(Api("PUT", "/portal/requests/approve/" + id), 500, "User profile not found");
  KeyRequestRecord stored;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.GetById(id, stored));
  EXPECT_FALSE(stored.Approved);
  // The new developer has an id of its own, so the stored request has to be pointed at it before
  // approval can find a profile.
  developer_ = StoreDeveloper({.Email = "back@acme.test"});
  stored.ByUser = developer_;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Update(stored));
  EXPECT_EQ(Api("PUT", "/portal/requests/approve/" + id).status, 200);
}

TEST_F(PortalAdminKeyRequests, DeleteIsTheRejection) {
  const std::string id = StoreRequest(1);
  EXPECT_EQ(Api("DELETE", "/portal/requests/" + id).Message(), "Data deleted");
  // The rejection notice names the developer by email, although the request itself holds only the
  // developer's id.
  auto seen = notices_.Read(1, "Key request rejected: dev@acme.test");
  EXPECT_EQ(seen.size(), 1u);
  ExpectError(Api("DELETE", "/portal/requests/" + id), 404,
              "Could not retrieve object for deletion");
}

TEST_F(PortalAdminKeyRequests, EditsKeepThePathsRequest) {
  const std::string id = StoreRequest(1);
  const std::string other = StoreRequest(2);
  // The id in the body belongs to another existing request, so the refusal shows that the path
  // decides which record is written.
  ExpectError(
      Api("PUT", "/portal/requests/" + id, R"({"id":")" + other + R"(","fields":{"a":"b"}})"), 400,
      "Invalid `id` value");
  auto edited = Api("PUT", "/portal/requests/" + id,
                    R"({"by_user":")" + developer_ + R"(","apply_policies":[")" + policy_ +
                        R"("],"version":"v2","fields":{"a":"b"}})");
  EXPECT_EQ(edited.Message(), "Data updated") << edited.body;
  KeyRequestRecord stored;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.GetById(id, stored));
  EXPECT_EQ(stored.Fields.at("a"), "b");
  // Naming a different organisation in the body is refused with 403, not silently overwritten with
  // the caller's own.
  ExpectError(Api("PUT", "/portal/requests/" + id, R"({"org_id":"IGNORE","fields":{}})"), 403,
              "Object not owned by this organisation, write is forbidden");
}

TEST_F(PortalAdminKeyRequests, DirectGrantTakesThePolicyIdFirstAndStoresNoRequest) {
  const std::string other = StorePolicy(org_, "Silver", {"a2"});
  ExpectError(Api("POST", "/portal/developers/" + developer_ + "/keys",
                  R"({"jwt_secret":"s","oauth_info":{"redirect_uri":"http://x"}})"),
              400, "Admin key request cannot be OAuth and JWT at the same time");
  // An array is valid JSON but not the object a grant needs, so it is refused as malformed.
  ExpectError(Api("POST", "/portal/developers/" + developer_ + "/keys", "[]"), 400,
              "Admin key request body malformed");
  // Neither refused grant got as far as the gateway.
  EXPECT_TRUE(gateway_.Requests().empty());

  // Both fields are given, with different policies. The key sent to the gateway must carry policy_
  // alone, so apply_policies is ignored when policy_id is present.
  auto granted = Api("POST", "/portal/developers/" + developer_ + "/keys",
                     R"({"policy_id":")" + policy_ + R"(","apply_policies":[")" + other + R"("]})");
  ASSERT_EQ(granted.status, 200) << granted.body;
  EXPECT_EQ(granted.json.value("RawKey", ""), "k-new");
  Json sent;
  for (const auto& r : gateway_.Requests()) {
    if (r.Path() == "/orv/keys/create") sent = record::ParseJsonOrThrow(r.body);
  }
  EXPECT_EQ(sent["apply_policies"], Json::array({policy_}));
  // With no request stored, Data compares equal to null, not to an empty array.
  EXPECT_EQ(Api("GET", "/portal/requests").json["Data"], Json());
  PortalDeveloper dev;
  ASSERT_TRUE(dev.GetById(developer_));
  EXPECT_EQ(dev.Keys.count("k-new"), 1u);
  // A grant with oauth_info creates a client on this path instead of a key, so the answer carries
  // client_id and no RawKey.
  gateway_.On("POST", "/orv/oauth/clients/create",
              CannedResponse{.body = R"({"client_id":"c-new","secret":"s-new","policy_id":")" +
                                     policy_ + R"("})"});
  auto client = Api("POST", "/portal/developers/" + developer_ + "/keys",
                    R"({"apply_policies":[")" + policy_ +
                        R"("],"oauth_info":{"redirect_uri":"http://app.test/cb"}})");
  ASSERT_EQ(client.status, 200) << client.body;
  EXPECT_EQ(client.json.value("client_id", ""), "c-new");
  EXPECT_FALSE(client.json.contains("RawKey"));
  // Twenty-four f characters form a well-formed object id that belongs to no stored developer, so
  // the error comes from the lookup and not from parsing the id.
  ExpectError(Api("POST", "/portal/developers/" + std::string(24, 'f') + "/keys",
                  R"({"policy_id":")" + policy_ + R"("})"),
              500, "User profile not found");
}

}  // namespace
}  // namespace orv
