// The organisations' webhook libraries through the running dashboard, with access keys.
#include <gtest/gtest.h>

#include "dashboard/apis/hook_expansion.hpp"
#include "dashboard/gatewaylink/notification.hpp"
#include "lib/record/json.hpp"
#include "lib/record/object_id.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/dashboard/link_fixture.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::DashboardFixture;
using test_support::HttpReply;

constexpr const char* kSecret = "webhooks-admin-secret";

// Gives a null value for a body that does not parse instead of dereferencing an empty result.
record::Json Json(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}

// Checks the HTTP status and the two fields of the common answer shape. Status follows from the
// code: 200 expects "OK", anything else, such as 404, expects "Error".
void ExpectAnswer(const HttpReply& r, int status, std::string_view message) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(Json(r).value("Message", ""), message) << r.body;
  EXPECT_EQ(Json(r).value("Status", ""), status == 200 ? "OK" : "Error") << r.body;
}

// Runs a dashboard per test with the admin secret set. Org and Member use the admin endpoints to
// set up an organisation and a user, and Api then calls the organisation's endpoints with that
// user's key.
class WebhooksServer : public ::testing::Test {
 protected:
  WebhooksServer() : server_({.edit = [](config::Config& c) { c.AdminSecret = kSecret; }}) {}

  // A new organisation; its id.
  std::string Org(const std::string& name) {
    // The name is pasted into the JSON text unescaped, so it must hold no quotes or backslashes.
    auto made = server_.Call("POST", "/admin/organisations/", R"({"owner_name":")" + name + "\"}",
                             {{"admin-auth", kSecret}});
    return Json(made).value("Meta", "");
  }
  // An administrator of the organisation; the access key.
  std::string Member(const std::string& email, const std::string& org) {
    auto made = server_.Call("POST", "/admin/users/",
                             R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                 R"(","org_id":")" + org + R"(","active":true})",
                             {{"admin-auth", kSecret}});
    return Json(made).value("Message", "");
  }
  HttpReply Api(const std::string& key, std::string_view method, const std::string& path,
                std::string_view body = {}) {
    return server_.Call(method, "/api" + path, body, {{"Authorization", key}});
  }

  DashboardFixture server_;
};

// A stored API of the organisation whose "QuotaExceeded" calls the webhook, saved as the API
// endpoints save it; its api id.
std::string ApiReferencing(const std::string& org, const std::string& hook_id) {
  dashboard::apis::ApiDefinition api;
  api.APIDefinition.Name = "Orders";
  api.APIDefinition.OrgID = org;
  dashboard::apis::HookReference ref;
  ref.EventName = "QuotaExceeded";
  ref.Hook.Id = *record::ObjectId::FromHex(hook_id);
  api.HookReferences.push_back(ref);
  // Runs before Add so that what it changes in the API is part of the saved record.
  EXPECT_TRUE(dashboard::apis::UpdateAPIHookReferences(api, org));
  EXPECT_TRUE(api.Add(true));
  return api.APIDefinition.APIID;
}

// Loads the API into a fresh object on each call, so a caller sees later changes made by the
// server.
dashboard::apis::ApiDefinition StoredApi(const std::string& api_id) {
  dashboard::apis::ApiDefinition api;
  EXPECT_TRUE(api.GetApiByAPIID("", api_id));
  return api;
}

TEST_F(WebhooksServer, AnOrganisationKeepsItsWebhooks) {
  const std::string org = Org("Hooks");
  const std::string other_org = Org("Others");
  const std::string key = Member("ann@hooks.test", org);
  ASSERT_EQ(key.size(), 32u);

  // The test picks the id itself, because the create answer does not give one and the later paths
  // need it.
  const std::string id = record::ObjectId::New().Hex();
  // The body names the other organisation, but the detail below shows the webhook under the key's
  // own.
  ExpectAnswer(Api(key, "POST", "/hooks/",
                   R"({"id":")" + id + R"(","org_id":")" + other_org +
                       R"(","name":"Quota","method":"POST","target_path":"http://t.test/q",)"
                       R"("header_map":{"x-team":"ops"},"event_timeout":30})"),
               200, "Webhook created");
  auto created =
      Api(key, "POST", "/hooks/", R"({"name":"Second","target_path":"http://t.test/2"})");
  ExpectAnswer(created, 200, "Webhook created");
  EXPECT_TRUE(Json(created)["Meta"].is_null());  // the assigned id is not shown

  auto detail = Api(key, "GET", "/hooks/" + id);
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_EQ(detail.Header("Content-Type"), "application/json");
  // Compares the whole text, which pins the field order and shows that api_model and template_path
  // appear even though the request left them out.
  EXPECT_EQ(detail.body, R"({"api_model":{},"id":")" + id + R"(","org_id":")" + org +
                             R"(","name":"Quota","method":"POST","target_path":"http://t.test/q",)"
                             R"("template_path":"","header_map":{"x-team":"ops"},)"
                             R"("event_timeout":30})");

  auto list = Api(key, "GET", "/hooks/");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(Json(list)["hooks"].size(), 2u);
  EXPECT_EQ(Json(list)["hooks"][1]["name"], "Second");
  EXPECT_EQ(Json(list)["pages"], 1);

  // An update cannot move the webhook to another organisation; it replaces the rest.
  ExpectAnswer(Api(key, "PUT", "/hooks/" + id,
                   R"({"org_id":")" + other_org + R"(","target_path":"http://t.test/new"})"),
               200, "Hook updated");
  auto changed = Json(Api(key, "GET", "/hooks/" + id));
  EXPECT_EQ(changed["target_path"], "http://t.test/new");
  EXPECT_EQ(changed["org_id"], org);
  // The update sent no name, so the old "Quota" gives way to an empty one.
  EXPECT_EQ(changed["name"], "");

  ExpectAnswer(Api(key, "DELETE", "/hooks/" + id), 200, "Webhook deleted");
  // A missing webhook has one message but two codes: 400 when read and 404 when deleted.
  ExpectAnswer(Api(key, "GET", "/hooks/" + id), 400, "Could not retrieve webhook detail");
  ExpectAnswer(Api(key, "DELETE", "/hooks/" + id), 404, "Could not retrieve webhook detail");
  EXPECT_EQ(Json(Api(key, "GET", "/hooks/"))["hooks"].size(), 1u);
}

TEST_F(WebhooksServer, BadBodiesAndMissingWebhooksGetTheirOwnAnswers) {
  const std::string key = Member("bo@hooks.test", Org("Hooks"));
  auto refused = Api(key, "POST", "/hooks/", R"({"name":"no target"})");
  ExpectAnswer(refused, 400, "Webhook object validation failed.");
  // One error for the one missing field, and its text has to name that field.
  ASSERT_EQ(Json(refused)["Errors"].size(), 1u) << refused.body;
  EXPECT_NE(Json(refused)["Errors"][0].get<std::string>().find("target_path"), std::string::npos);

  ExpectAnswer(Api(key, "POST", "/hooks/", "not json"), 400,
               "Webhook object validation failed, most likely malformed input");
  // Text that is not JSON gets no list of errors, unlike the object above that lacks a field.
  EXPECT_TRUE(Json(Api(key, "POST", "/hooks/", "not json"))["Errors"].is_null());
  // Valid for the schema, but no webhook record: an id that is no object id.
  ExpectAnswer(Api(key, "POST", "/hooks/", R"({"id":"abc","target_path":"http://t.test"})"), 403,
               "Request body malformed");
  const std::string id = record::ObjectId::New().Hex();
  const std::string body = R"({"id":")" + id + R"(","target_path":"http://t.test"})";
  ExpectAnswer(Api(key, "POST", "/hooks/", body), 200, "Webhook created");
  // The same body again: the id is already in use, so the second save fails.
  ExpectAnswer(Api(key, "POST", "/hooks/", body), 403, "Failed to save new Hook object to DB");

  // Ids that are no object ids name no webhook.
  ExpectAnswer(Api(key, "GET", "/hooks/abc"), 400, "Could not retrieve webhook detail");
  ExpectAnswer(Api(key, "PUT", "/hooks/abc", R"({"target_path":"http://t.test"})"), 500,
               "Attempted unauthorised access");
  ExpectAnswer(Api(key, "DELETE", "/hooks/abc"), 404, "Could not retrieve webhook detail");
  // The id exists here, so it is the body, an array instead of an object, that is refused.
  ExpectAnswer(Api(key, "PUT", "/hooks/" + id, "[]"), 400, "Webhook object validation failed.");
}

TEST_F(WebhooksServer, AnotherOrganisationCannotSeeOrChangeThem) {
  const std::string org = Org("Hooks");
  const std::string key = Member("cy@hooks.test", org);
  // A valid key of a different organisation, so what follows tests ownership and not a failed
  // login.
  const std::string stranger = Member("eve@others.test", Org("Others"));
  const std::string id = record::ObjectId::New().Hex();
  ExpectAnswer(Api(key, "POST", "/hooks/", R"({"id":")" + id + R"(","target_path":"http://t"})"),
               200, "Webhook created");

  // An empty list still counts as one page.
  EXPECT_EQ(Api(stranger, "GET", "/hooks/").body, R"({"hooks":[],"pages":1})");
  // The three answers are the same as those for the malformed id abc in the test above, so they do
  // not reveal that the webhook exists.
  ExpectAnswer(Api(stranger, "GET", "/hooks/" + id), 400, "Could not retrieve webhook detail");
  ExpectAnswer(Api(stranger, "PUT", "/hooks/" + id, R"({"target_path":"http://evil"})"), 500,
               "Attempted unauthorised access");
  ExpectAnswer(Api(stranger, "DELETE", "/hooks/" + id), 404, "Could not retrieve webhook detail");
  // Read again with the owner's key, since the refusals alone would not prove that nothing was
  // written.
  auto still = Json(Api(key, "GET", "/hooks/" + id));
  EXPECT_EQ(still["target_path"], "http://t");
  EXPECT_EQ(still["org_id"], org);
}

TEST_F(WebhooksServer, ChangingOrDeletingAWebhookSavesAndAnnouncesTheApisUsingIt) {
  const std::string org = Org("Hooks");
  const std::string key = Member("di@hooks.test", org);
  const std::string id = record::ObjectId::New().Hex();
  ExpectAnswer(
      Api(key, "POST", "/hooks/", R"({"id":")" + id + R"(","target_path":"http://t.test/old"})"),
      200, "Webhook created");
  const std::string api_id = ApiReferencing(org, id);
  // Reads the store on every call, so each check below sees the state after the request before it.
  auto handlers = [&] { return StoredApi(api_id).APIDefinition.EventHandlers.Events; };
  ASSERT_EQ(handlers().at("QuotaExceeded")[0].HandlerMeta["target_path"], "http://t.test/old");
  // Starts recording after the API has been created, so that save is not among the notices counted
  // below.
  dashboard::gatewaylink::testing::ChannelRecorder cluster(
      server_.redis(), std::string(dashboard::gatewaylink::kClusterChannel));

  ExpectAnswer(Api(key, "PUT", "/hooks/" + id, R"({"target_path":"http://t.test/new"})"), 200,
               "Hook updated");
  EXPECT_EQ(handlers().at("QuotaExceeded")[0].HandlerMeta["target_path"], "http://t.test/new");
  ExpectAnswer(Api(key, "DELETE", "/hooks/" + id), 200, "Webhook deleted");
  // The API has one reference, so deleting the webhook removes the event's entry as well, not just
  // the handler in it.
  EXPECT_TRUE(handlers().empty());
  EXPECT_TRUE(StoredApi(api_id).HookReferences.empty());

  // One notice per save, whatever notify_on_change says (off here).
  auto messages = cluster.Settled(R"("command":"ApiUpdated")");
  // One for the PUT and one for the DELETE, each naming the API and not the webhook.
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    auto notice = record::ParseJson(m);
    ASSERT_TRUE(notice) << m;
    EXPECT_EQ((*notice)["command"], "ApiUpdated");
    EXPECT_EQ((*notice)["payload"], api_id);
  }
}

}  // namespace
}  // namespace orv
