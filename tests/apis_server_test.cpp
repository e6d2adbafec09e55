// Stored API definitions through the running dashboard: the management API with an access key,
// the cluster channel and the web-client notices seen on Redis, the embedded store.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/services/mongo.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/dashboard/link_fixture.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::gatewaylink::testing::ChannelRecorder;
using record::Json;
using test_support::DashboardFixture;
using test_support::Headers;
using test_support::HttpReply;

// Start writes this into the configuration and the /admin/ calls send it as the "admin-auth"
// header, so both sides have to use this one constant.
constexpr const char* kSecret = "apis-admin-secret";

// A reply that is not JSON gives a default Json rather than a dereferenced empty result, so the
// checks print the raw reply text beside the parsed values.
Json Body(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : Json();
}

// A create or update body: `extra` members inside "api_definition", `outer` ones beside it.
std::string Definition(const std::string& name, const std::string& listen_path,
                       const std::string& extra = "", const std::string& outer = "") {
  // The parts are joined as raw text without escaping, so `name` and `listen_path` must hold no
  // quotes, and `extra` and `outer` must start with a comma. For example, an `extra` of
  // ,"slug":"pets" lands right after version_data, still inside "api_definition". Some tests cut
  // off the first or last brace of the result to splice in more members, so it has to begin and
  // end with one.
  return R"({"api_definition":{"name":")" + name +
         R"(","auth":{"auth_header_name":"Authorization"},"proxy":{"target_url":"http://up.test/",)"
         R"("listen_path":")" +
         listen_path + R"("},"version_data":{"not_versioned":true,"versions":{}})" + extra + "}" +
         outer + "}";
}

// Nothing runs until a test calls Start: the server, organisation and key used by the helpers are
// filled in there, not in a SetUp. This lets each test choose its configuration first.
class ApisServer : public ::testing::Test {
 protected:
  // Brings up a fresh dashboard with one organisation and one user who may write APIs. It may be
  // called again within a test, which replaces the server, the organisation and the key together.
  void Start(std::function<void(config::Config&)> edit = {}) {
    server_.reset();  // one server at a time: each sets the process-wide configuration
    // Assigning alone would not do: the new fixture is built before the assignment destroys the
    // old one, so the two would overlap without the reset above.
    server_ = std::make_unique<DashboardFixture>(
        test_support::DashboardOptions{.edit =
                                           [edit](config::Config& c) {
                                             c.AdminSecret = kSecret;
                                             c.NotifyOnChange = true;
                                             // The test's edit runs last, so it can override the
                                             // two settings above. The check is needed because the
                                             // default argument is an empty std::function, and
                                             // calling that throws.
                                             if (edit) edit(c);
                                           },
                                       .flags = {}});
    // The organisation has to come first, as the user's body carries its id.
    org_ = NewOrg("Acme", "acme");
    key_ = NewUser("ann@acme.test", org_, R"({"apis":"write"})");
  }

  // The new organisation's id is the "Meta" string of the reply, 24 hex characters long. The check
  // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
  // after a failure the test goes on with whatever came back.
  std::string NewOrg(const std::string& name, const std::string& slug) {
    auto made = server_->Call("POST", "/admin/organisations/",
                              R"({"owner_name":")" + name + R"(","owner_slug":")" + slug + "\"}",
                              {{"admin-auth", kSecret}});
    std::string id = Body(made).value("Meta", "");
    EXPECT_EQ(id.size(), 24u) << made.body;
    return id;
  }
  // The new user's access key (and id).
  std::string NewUser(const std::string& email, const std::string& org, const std::string& rights,
                      std::string* id = nullptr) {
    // `rights` is spliced in unquoted, so it must be a JSON object in text form, such as
    // {"apis":"write"}.
    auto made = server_->Call("POST", "/admin/users/",
                              R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                  R"(","org_id":")" + org + R"(","active":true,)" +
                                  R"("user_permissions":)" + rights + "}",
                              {{"admin-auth", kSecret}});
    std::string key = Body(made).value("Message", "");
    EXPECT_EQ(key.size(), 32u) << made.body;
    // For a user the key is in "Message" and "Meta" is an object, unlike the organisation reply,
    // where "Meta" is the id itself.
    if (id) *id = Body(made)["Meta"].value("id", "");
    return key;
  }
  // Sends a request to the management API as the user from Start unless another key is given. An
  // empty key stands for that default, so a request without a key cannot be made through here.
  HttpReply Api(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& key = "") const {
    return server_->Call(method, "/api" + path, body,
                         {{"Authorization", key.empty() ? key_ : key}});
  }
  // Creates an API and gives its object id.
  std::string Create(const std::string& name, const std::string& listen_path,
                     const std::string& extra = "", const std::string& outer = "",
                     const std::string& key = "") {
    // Success is expected here, so tests that look for a refusal call Api with a Definition
    // instead.
    auto made = Api("POST", "/apis/", Definition(name, listen_path, extra, outer), key);
    EXPECT_EQ(made.status, 200) << made.body;
    return Body(made).value("Meta", "");
  }

  // Null until Start has run. The organisation and key below belong to this server and are
  // replaced with it.
  std::unique_ptr<DashboardFixture> server_;
  std::string org_;
  std::string key_;
};

// A definition the store cannot hold as sent is the caller's to mend: 400, naming the key.
TEST_F(ApisServer, ConfigDataKeysTheStoreRefusesAreNamed) {
  Start();
  // An underscore in a key is fine, which shows that the refusals below come from the dot and the
  // dollar sign and not from config_data as such.
  const std::string id = Create("Good", "/good/", R"(,"config_data":{"a_b":1})");
  ASSERT_FALSE(id.empty());
  // The reply text is kept whole, to be compared after the refused update.
  const std::string stored = Api("GET", "/apis/" + id).body;
  // The third case hides the bad key one level down, so a check of the top-level keys alone would
  // miss it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a.b":1})", "a.b"}, {R"({"$where":1})", "$where"}, {R"({"deep":{"x.y":2}})", "x.y"}};
  for (const auto& [config, key] : cases) {
    auto made = Api("POST", "/apis/", Definition("Bad", "/bad/", R"(,"config_data":)" + config));
    EXPECT_EQ(made.status, 400) << config << ": " << made.body;
    const std::string message = Body(made).value("Message", "");
    EXPECT_TRUE(message.starts_with("API object validation failed: document keys may not "))
        << message;
    EXPECT_NE(message.find(key), std::string::npos) << message;
  }
  // The update carries the right id and an org_id, because a PUT without org_id is answered with
  // 400 as well and would hide the reason under test.
  auto updated = Api(
      "PUT", "/apis/" + id,
      Definition("Good", "/good/",
                 R"(,"id":")" + id + R"(","org_id":")" + org_ + R"(","config_data":{"a.b":1})"));
  EXPECT_EQ(updated.status, 400) << updated.body;
  EXPECT_NE(Body(updated).value("Message", "").find("a.b"), std::string::npos) << updated.body;
  // A refused update must leave the stored definition exactly as it was.
  EXPECT_EQ(Api("GET", "/apis/" + id).body, stored);
}

TEST_F(ApisServer, CreateListReadUpdateAndDelete) {
  Start();
  // Both recorders are set up before the first change, since Redis does not keep published
  // messages for subscribers that come later.
  ChannelRecorder cluster(server_->redis(), std::string(dashboard::gatewaylink::kClusterChannel));
  ChannelRecorder notices(server_->redis(), "dashboard.ui.messages");

  // The listen path is left empty on purpose: the server then builds one from the new API's public
  // id, as checked below. The "#shop" in the name puts the API in a category.
  auto made = Api("POST", "/apis/", Definition("Orders #shop", ""));
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(Body(made)["Message"], "API created");
  const std::string id = Body(made).value("Meta", "");
  ASSERT_TRUE(record::ObjectId::IsHex(id)) << made.body;

  auto detail = Api("GET", "/apis/" + id);
  ASSERT_EQ(detail.status, 200) << detail.body;
  const Json api = Body(detail);
  // An API has two ids: the 24-character object id returned by the creation and this 32-character
  // public one. The detail call accepts either, as the repeated read below shows.
  const std::string api_id = api["api_definition"]["api_id"];
  EXPECT_EQ(api_id.size(), 32u);
  EXPECT_EQ(api["api_definition"]["org_id"], org_);
  EXPECT_EQ(api["api_definition"]["proxy"]["listen_path"], "/" + api_id + "/");
  // This looks at the raw text because it is about which member comes first in the reply.
  EXPECT_TRUE(detail.body.starts_with(R"({"created_at":")")) << detail.body;
  EXPECT_EQ(Body(Api("GET", "/apis/" + api_id))["api_definition"]["id"], id);

  // The expected text stops right after the API id, with no closing quote, so the rest of the
  // payload is left open.
  EXPECT_TRUE(cluster.WaitForMessageWith(R"("command":"ApiUpdated","payload":")" + api_id));
  EXPECT_TRUE(notices.WaitForMessageWith("API added: Orders #shop"));

  // The organisation's register names it.
  auto org =
      Body(server_->Call("GET", "/admin/organisations/" + org_, {}, {{"admin-auth", kSecret}}));
  ASSERT_EQ(org["apis"].size(), 1u) << record::DumpJson(org);
  EXPECT_EQ(org["apis"][0]["api_id"], api_id);

  // A second API on the same URL is refused.
  auto same = Api("POST", "/apis/", Definition("Copy", "/" + api_id + "/"));
  // The first API's path was generated, so the copy has to ask for that generated path to collide
  // with it.
  EXPECT_EQ(same.status, 403);
  EXPECT_TRUE(
      Body(same).value("Message", "").starts_with("Found API with same url: Orders #shop - "))
      << same.body;

  // The three APIs are chosen to tell the filters apart: two are in "shop", one of those is also
  // in "beta" and uses basic auth, and the keyless one has no category.
  Create("Basic #shop #beta", "/basic/", R"(,"use_basic_auth":true)");
  Create("Keyless", "/open/", R"(,"use_keyless":true)");

  // By name the order is Basic, Keyless, Orders, so the API created second comes first.
  auto list = Body(Api("GET", "/apis/?sort=name"));
  ASSERT_EQ(list["apis"].size(), 3u) << record::DumpJson(list);
  EXPECT_EQ(list["apis"][0]["api_definition"]["name"], "Basic #shop #beta");
  EXPECT_EQ(list["pages"], 1);
  // With graph=1 the entries are flat, with auth_type and clean_name at the top level. The clean
  // name is the name without its categories: "Basic #shop #beta" becomes "Basic".
  auto filtered = Body(Api("GET", "/apis/?category=shop&auth_type=ba&graph=1"));
  ASSERT_EQ(filtered["apis"].size(), 1u) << record::DumpJson(filtered);
  EXPECT_EQ(filtered["apis"][0]["auth_type"], "ba");
  EXPECT_EQ(filtered["apis"][0]["clean_name"], "Basic");
  auto compressed = Body(Api("GET", "/apis/?compressed=1"));
  ASSERT_EQ(compressed["apis"].size(), 3u);
  // Compressed entries keep "api_definition" but cut it down to six members.
  EXPECT_EQ(compressed["apis"][0]["api_definition"].size(), 6u) << record::DumpJson(compressed);
  // Only the value 1 is shown to switch compression on: "true" gives definitions of the same size
  // as the plain list.
  EXPECT_EQ(Body(Api("GET", "/apis/?compressed=true"))["apis"][0]["api_definition"].size(),
            Body(Api("GET", "/apis/"))["apis"][0]["api_definition"].size());
  auto everything = Body(Api("GET", "/apis/?p=-1"));
  // Page -1 asks for the whole list, and the page count then repeats the -1.
  EXPECT_EQ(everything["pages"], -1);
  EXPECT_EQ(everything["apis"].size(), 3u);

  auto found = Body(Api("GET", "/apis/search?q=Keyless"));
  ASSERT_EQ(found["apis"].size(), 1u) << record::DumpJson(found);
  auto groups = Body(Api("GET", "/apis/groups"));
  // An API with two categories is listed under both, so "Basic #shop #beta" counts here and in
  // "beta".
  EXPECT_EQ(groups["shop"].size(), 2u) << record::DumpJson(groups);
  EXPECT_EQ(groups["beta"].size(), 1u);

  auto url = Body(Api("GET", "/apis/" + id + "/url"));
  EXPECT_EQ(url["BasePath"], "/" + api_id + "/") << record::DumpJson(url);

  auto exported = Api("GET", "/apis/export/" + api_id);
  ASSERT_EQ(exported.status, 200);
  EXPECT_EQ(exported.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(exported.Header("Content-Disposition"), R"(attachment;filename="OrvDefinition.json")");
  // The export is indented by four spaces and starts with the definition itself, without the
  // "api_definition" wrapper of the detail reply.
  EXPECT_TRUE(exported.body.starts_with("{\n    \"id\": \"" + id + "\"")) << exported.body;
  EXPECT_EQ(Api("GET", "/apis/export/" + id).status, 400);  // the public id only

  // The body names a foreign organisation and leaves out both ids. The reads below show that the
  // stored api_id and organisation win over what the caller sent.
  auto changed =
      Api("PUT", "/apis/" + id, Definition("Orders v2", "/orders/", R"(,"org_id":"other")"));
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(Body(changed)["Message"], "Api updated");
  auto reread = Body(Api("GET", "/apis/" + id));
  EXPECT_EQ(reread["api_definition"]["name"], "Orders v2");
  EXPECT_EQ(reread["api_definition"]["api_id"], api_id);
  EXPECT_EQ(reread["api_definition"]["org_id"], org_);

  // Deleting takes the API out of its organisation's policies.
  auto policies = dashboard::services::Store().DB()->GetCollection("orv_policies");
  // The policy is written straight to the store, keyed by the public API id, so that the deletion
  // has an entry to take out.
  ASSERT_TRUE(policies->InsertOne(platform::docstore::Document{
      {"org_id", org_},
      {"access_rights", platform::docstore::Document{{api_id, platform::docstore::Document{}}}}}));
  auto removed = Api("DELETE", "/apis/" + id);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(Body(removed)["Message"], "API deleted");
  auto left = policies->Find({});
  ASSERT_TRUE(left);
  // This is the one policy the test inserted. Its access_rights must still be a document
  // afterwards, with just the API's entry gone.
  EXPECT_FALSE((*left)[0].Get("access_rights")->AsDocument().Has(api_id));
  EXPECT_TRUE(cluster.WaitForMessageWith(R"("command":"PolicyChanged")"));
  // The removal message starts its payload with the organisation's id, where the update message
  // above starts with the API's.
  EXPECT_TRUE(cluster.WaitForMessageWith(R"("command":"ApiRemoved","payload":")" + org_));
  // Once the API is gone, reading it answers 400 but deleting it again answers 404.
  EXPECT_EQ(Api("GET", "/apis/" + id).status, 400);
  EXPECT_EQ(Api("DELETE", "/apis/" + id).status, 404);
  // The register loses the deleted API too, which leaves "Basic" and "Keyless".
  EXPECT_EQ(Body(server_->Call("GET", "/admin/organisations/" + org_, {},
                               {{"admin-auth", kSecret}}))["apis"]
                .size(),
            2u);

  auto reload = server_->Call("GET", "/admin/system/reload", {}, {{"admin-auth", kSecret}});
  EXPECT_EQ(reload.status, 200);
  EXPECT_EQ(Body(reload), record::ParseJsonOrThrow(R"({"status":"ok"})"));
}

TEST_F(ApisServer, TheListIsPagedAfterSortingAndFiltering) {
  // Five APIs at two to a page make three pages, the last holding one.
  Start([](config::Config& c) { c.PageSize = 2; });
  const std::string basic = R"(,"use_basic_auth":true)";
  std::vector<std::string> ids;  // oldest first: e d c b a
  for (const auto& [name, extra] : std::vector<std::pair<std::string, std::string>>{
           {"e #shop", ""}, {"d #shop", basic}, {"c", ""}, {"b #shop", ""}, {"a #shop", basic}}) {
    // The path is the first letter of the name, so "e #shop" listens on /e/. The paths must differ
    // or the duplicate check would refuse the creation.
    ids.push_back(Create(name, fmt::format("/{}/", name.substr(0, 1)), extra));
  }
  // Without a sort the list runs from newest to oldest, so newest[0] is ids[4], the API named "a".
  const std::vector<std::string> newest(ids.rbegin(), ids.rend());
  // The expected ids follow from filtering, then sorting, then cutting pages. For p=2 with
  // sort=name the pages are a b, c d and e, giving ids[2] and ids[1]. With category=shop the list
  // is a b d e, so page 2 holds ids[1] and ids[0] of two pages. Adding auth_type=ba leaves a and d
  // on a single page, and asking for page 2 falls back to it.
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    int pages;
  } cases[] = {
      {"", {newest[0], newest[1]}, 3},
      {"?p=2", {newest[2], newest[3]}, 3},
      {"?p=3", {newest[4]}, 3},
      {"?p=9", {newest[4]}, 3},  // beyond the end: the last page
      {"?p=0", newest, 1},
      {"?p=-2", newest, 1},
      {"?p=x", newest, 1},
      {"?p=-1", newest, -1},
      {"?p=2&sort=name", {ids[2], ids[1]}, 3},
      {"?p=1&sort=-name", {ids[0], ids[1]}, 3},
      {"?p=3&sort=created_at", {ids[4]}, 3},
      {"?p=2&category=shop", {ids[1], ids[0]}, 2},
      {"?p=2&category=shop&auth_type=ba", {ids[4], ids[1]}, 1},
      {"?p=2&graph=1&sort=name", {ids[2], ids[1]}, 3},
  };
  for (const auto& c : cases) {
    auto reply = Api("GET", "/apis/" + c.query);
    ASSERT_EQ(reply.status, 200) << c.query << " " << reply.body;
    const Json list = Body(reply);
    std::vector<std::string> got;
    for (const auto& api : list["apis"]) {
      // Entries asked for with graph=1 have no "api_definition", so their id is read from the top
      // level.
      got.push_back(api.contains("api_definition") ? api["api_definition"].value("id", "")
                                                   : api.value("id", ""));
    }
    // Comparing vectors checks the order as well as the members.
    EXPECT_EQ(got, c.ids) << c.query;
    EXPECT_EQ(list["pages"], c.pages) << c.query;
  }
  // A page holds the whole definitions, as the detail shows them.
  const Json first = Body(Api("GET", "/apis/?p=3&sort=name"))["apis"][0];
  // Sorted by name, page 3 holds only "e", which is ids[0].
  EXPECT_EQ(first, Body(Api("GET", "/apis/" + ids[0]))) << record::DumpJson(first);
}

// Every member of the address counts: the host (an API's own domain) and, under a gateway
// host name, the slug.
TEST_F(ApisServer, TheDuplicateCheckComparesWholeAddresses) {
  // In the first row the listen paths are equal and only the domain separates the APIs. In the
  // second the slug replaces the listen path in the address: /x/ with "cats" is accepted beside
  // /x/ with "pets", while /y/ with "pets" is refused. The "acme" in that row's URL is the slug of
  // the organisation made by Start.
  struct Case {
    std::string gateway_host;
    std::string first_path, first_extra;
    std::string other_path, other_extra;  // another address: accepted
    std::string same_path, same_extra;    // the first one's address: refused
    std::string url;
  } cases[] = {
      {"", "/shop/", R"(,"domain":"a.test")", "/shop/", R"(,"domain":"b.test")", "/shop/",
       R"(,"domain":"a.test")", "http://a.test/shop/"},
      {"gw.test", "/x/", R"(,"slug":"pets")", "/x/", R"(,"slug":"cats")", "/y/",
       R"(,"slug":"pets")", "http://acme.gw.test/pets/"},
  };
  for (const auto& c : cases) {
    // The gateway host name is part of the configuration, so each row needs its own server.
    Start([&](config::Config& conf) { conf.HostConfig.GatewayHostname = c.gateway_host; });
    Create("First", c.first_path, c.first_extra);
    // The check inside Create is what proves that the other address is accepted.
    Create("Other", c.other_path, c.other_extra);
    auto same = Api("POST", "/apis/", Definition("Same", c.same_path, c.same_extra));
    EXPECT_EQ(same.status, 403) << same.body;
    EXPECT_EQ(Body(same)["Message"], "Found API with same url: First - " + c.url) << same.body;
  }
}

TEST_F(ApisServer, BadInputIsRefusedWithTheSystemsAnswers) {
  Start();
  // The PUT rows need a stored API to aim at, or they would end in 404 before reaching the checks
  // under test.
  const std::string id = Create("Target", "/target/");
  // `errors_null` is compared only for rows with status 400 and the plain "API object validation
  // failed." message. There "Errors" is filled when the definition decodes but breaks the rules,
  // and null when it cannot be read as an object. The same wrongly typed sort_by is answered with
  // 403 on a POST and 500 on a PUT.
  struct Case {
    std::string method;
    std::string body;
    int status;
    std::string message;
    bool errors_null;
  } cases[] = {
      {"POST", "{}", 400, "API object validation failed: 'api_definition' object is required",
       true},
      {"POST", R"({"api_definition":{"name":"x"}})", 400, "API object validation failed.", false},
      {"POST", R"({"api_definition":{"name":}})", 400, "API object validation failed.", true},
      {"POST", R"({"api_definition":"not json"})", 400, "API object validation failed.", true},
      // The member checked is the one decoded: a valid one followed by one of the same name.
      {"POST",
       Definition("x", "/x/").substr(0, Definition("x", "/x/").size() - 1) +
           R"(,"api_definition":{"name":"x"}})",
       400, "API object validation failed.", false},
      {"POST", R"({"sort_by":"high",)" + Definition("x", "/x/").substr(1), 403,
       "Request body malformed", true},
      {"PUT", R"({"sort_by":"high",)" + Definition("x", "/x/").substr(1), 500,
       "Couldn't unmarshal API data", true},
      {"PUT", Definition("x", "/x/", R"(,"org_id":"o","id":"5e0be1000000000000000001")"), 400,
       "Invalid `id` value", true},
      {"PUT", Definition("x", "/x/", R"(,"org_id":"o","api_id":"another")"), 400,
       "Invalid `api_id` value", true},
      {"PUT", Definition("x", "/x/"), 400, "API object validation failed: 'org_id' is required",
       true},
  };
  for (const auto& c : cases) {
    auto reply = Api(c.method, c.method == "POST" ? "/apis/" : "/apis/" + id, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body << " " << reply.body;
    Json j = Body(reply);
    EXPECT_EQ(j["Message"], c.message) << c.body;
    if (c.status == 400 && c.message == "API object validation failed.") {
      EXPECT_EQ(j["Errors"].is_null(), c.errors_null) << reply.body;
    }
  }
  // This body has no org_id either, yet the answer is 404 and not 400: the API is looked up before
  // its body is checked.
  EXPECT_EQ(Api("PUT", "/apis/nothing-here", Definition("x", "/x/")).status, 404);
  // Only the target is stored.
  EXPECT_EQ(Body(Api("GET", "/apis/"))["apis"].size(), 1u);
}

TEST_F(ApisServer, ANullDefinitionIsStoredEmptyWithTheDefaults) {
  Start([](config::Config& c) { c.HideListenPath = true; });
  // An explicit null is accepted, while a body without the member is refused with 400.
  auto made = Api("POST", "/apis/?generate_id=1", R"({"api_definition":null})");
  ASSERT_EQ(made.status, 200) << made.body;
  auto api = Body(Api("GET", "/apis/" + Body(made).value("Meta", "")))["api_definition"];
  const std::string api_id = api["api_id"];
  EXPECT_EQ(api_id.size(), 32u);
  // The listen path names the api id that was stored.
  EXPECT_EQ(api["proxy"]["listen_path"], "/" + api_id + "/");
  EXPECT_EQ(api["org_id"], org_);
}

TEST_F(ApisServer, OtherOrganisationsApisAreOutOfReach) {
  Start([](config::Config& c) { c.EnableOwnership = true; });
  const std::string id = Create("Mine", "/mine/");
  const std::string api_id = Body(Api("GET", "/apis/" + id))["api_definition"].value("api_id", "");
  const std::string other_org = NewOrg("Other", "other");
  const std::string other = NewUser("bo@other.test", other_org, R"({"apis":"write"})");
  // The API is tried by object id and by public id, and the PUT body lacks org_id, so the 401
  // shows that the organisation check comes before the body's own checks.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/apis/" + id},
                                                        {"GET", "/apis/" + api_id},
                                                        {"PUT", "/apis/" + id},
                                                        {"DELETE", "/apis/" + id}}) {
    auto reply = Api(method, path, method == "PUT" ? Definition("x", "/x/") : "", other);
    EXPECT_EQ(reply.status, 401) << method << " " << path << " " << reply.body;
    // Dropping the six characters of "/apis/" leaves the id just as the caller sent it, which is
    // what the message repeats.
    EXPECT_EQ(Body(reply)["Message"], "could not retrieve detail of apiID (" + path.substr(6) +
                                          ") in org (" + other_org + ")");
  }
  EXPECT_TRUE(Body(Api("GET", "/apis/", "", other))["apis"].empty());

  // Owner lists decide within the organisation.
  std::string cy_id;
  const std::string cy = NewUser("cy@acme.test", org_, R"({"apis":"write"})", &cy_id);
  ASSERT_EQ(cy_id.size(), 24u);
  // The owners go beside "api_definition", not inside it, hence the empty `extra` and the filled
  // `outer`.
  const std::string owned =
      Create("Owned", "/owned/", "", R"(,"user_owners":[")" + cy_id + "\"]", cy);
  // The first user is in the same organisation and may write APIs, but is not on the owner list,
  // and that decides.
  auto refused = Api("GET", "/apis/" + owned);
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_TRUE(Body(refused).value("Message", "").starts_with("user's Id (")) << refused.body;
  EXPECT_EQ(Api("GET", "/apis/" + owned, "", cy).status, 200);
  EXPECT_EQ(Api("GET", "/apis/" + id, "", cy).status, 200);  // no owners: the organisation's
  // The first user sees just "Mine", in the compressed list too, while the owner sees both APIs.
  EXPECT_EQ(Body(Api("GET", "/apis/"))["apis"].size(), 1u);
  EXPECT_EQ(Body(Api("GET", "/apis/?compressed=1"))["apis"].size(), 1u);
  EXPECT_EQ(Body(Api("GET", "/apis/", "", cy))["apis"].size(), 2u);
}

TEST_F(ApisServer, VersionListsOfTheOrganisationsApis) {
  Start([](config::Config& c) { c.EnableOwnership = true; });
  const std::string orders = Create("Orders", "/orders/", R"(,"use_standard_auth":true)");
  // Written out by hand because Definition always gives an unversioned API with no versions.
  const std::string billing_body =
      R"({"api_definition":{"name":"Billing","use_keyless":true,"auth":{"auth_header_name":"A"},)"
      R"("proxy":{"target_url":"http://up.test/","listen_path":"/billing/"},)"
      R"("version_data":{"not_versioned":false,"versions":{"v1":{"name":"v1","expires":""},"v2":{"name":"v2","expires":""}}}}})";
  auto made = Api("POST", "/apis/", billing_body);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string billing = Body(made).value("Meta", "");
  // The version lists name APIs by their public id, while a creation returns the object id.
  auto api_id_of = [&](const std::string& id) {
    return Body(Api("GET", "/apis/" + id))["api_definition"].value("api_id", "");
  };
  const std::string orders_id = api_id_of(orders);
  const std::string billing_id = api_id_of(billing);
  // Another organisation's API appears in neither list.
  const std::string other_org = NewOrg("Other", "other");
  Create("Theirs", "/theirs/", "", "", NewUser("bo@other.test", other_org, R"({"apis":"write"})"));

  auto versions = Api("GET", "/versions/");
  ASSERT_EQ(versions.status, 200) << versions.body;
  // Each entry becomes one string of id, name and version, collected in a set so that the order of
  // the reply does not matter. An unversioned API still gets one entry, with "Non Versioned" as
  // its version.
  std::set<std::string> combos;
  // The parsed reply gets a name so that it outlives the loop over its member; a temporary would
  // be gone before the first pass.
  const Json listed = Body(versions);
  for (const auto& v : listed["versions"]) {
    combos.insert(v.value("api_id", "") + " " + v.value("api_name", "") + " " +
                  v.value("api_version", ""));
  }
  EXPECT_EQ(combos, (std::set<std::string>{orders_id + " Orders Non Versioned",
                                           billing_id + " Billing v1", billing_id + " Billing v2"}))
      << versions.body;

  auto registered = Api("GET", "/versions/registered/");
  ASSERT_EQ(registered.status, 200) << registered.body;
  std::map<std::string, Json> by_id;
  const Json entries = Body(registered);
  for (const auto& entry : entries["versions"]) by_id[entry.value("api_id", "")] = entry;
  ASSERT_EQ(by_id.size(), 2u) << registered.body;
  EXPECT_EQ(by_id[orders_id]["api_human_name"], "Orders");
  EXPECT_EQ(by_id[orders_id]["auth_type"], "authToken");
  // An unversioned API has null here, not an empty list.
  EXPECT_TRUE(by_id[orders_id]["versions"].is_null()) << registered.body;
  EXPECT_EQ(by_id[billing_id]["auth_type"], "keyless");
  std::set<std::string> billing_versions(by_id[billing_id]["versions"].begin(),
                                         by_id[billing_id]["versions"].end());
  EXPECT_EQ(billing_versions, (std::set<std::string>{"v1", "v2"})) << registered.body;

  // "closed": keyless definitions are left out.
  const Json closed = Body(Api("GET", "/versions/registered/?closed=1"))["versions"];
  ASSERT_EQ(closed.size(), 1u) << record::DumpJson(closed);
  EXPECT_EQ(closed[0]["api_id"], orders_id);

  // With ownership on, an API owned by another user is left out.
  std::string dee_id;
  // These users and the owned API are added only now, so that the counts above still hold.
  const std::string dee = NewUser("dee@acme.test", org_, R"({"apis":"write"})", &dee_id);
  Create("Dees", "/dees/", "", R"(,"user_owners":[")" + dee_id + "\"]", dee);
  const std::string cy = NewUser("cy@acme.test", org_, R"({"apis":"read"})");
  auto names_seen_by = [&](const std::string& key) {
    std::set<std::string> names;
    const Json seen = Body(Api("GET", "/versions/registered/", "", key));
    for (const auto& entry : seen["versions"]) names.insert(entry.value("api_human_name", ""));
    return names;
  };
  // Read rights are enough for this list, and APIs without owners are shown to both users.
  EXPECT_EQ(names_seen_by(cy), (std::set<std::string>{"Orders", "Billing"}));
  EXPECT_EQ(names_seen_by(dee), (std::set<std::string>{"Orders", "Billing", "Dees"}));
}

// Parallel creations each enter their API in the organisation's register; a register left
// apart from the stored APIs (a stop between the two writes) is mended at the next start.
TEST_F(ApisServer, RegisterHoldsEveryApiCreatedAtOnceAndIsMendedAtStart) {
  Start();
  constexpr int kApis = 30;
  // Sized before the threads start, so each one writes its own element and the vector never has to
  // grow.
  std::vector<std::string> ids(kApis);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for the creations to
    // finish before the register is read.
    std::vector<std::jthread> clients;
    for (int i = 0; i < kApis; ++i) {
      // `i` is captured by value because the loop goes on changing it while the threads run.
      clients.emplace_back(
          [&, i] { ids[i] = Create("Api " + std::to_string(i), "/p" + std::to_string(i) + "/"); });
    }
  }
  // Reads the names in the organisation's register through the admin API, so it can be compared
  // before and after the damage and the restart.
  auto registered = [&] {
    auto org = server_->Call("GET", "/admin/organisations/" + org_, "", {{"admin-auth", kSecret}});
    EXPECT_EQ(org.status, 200) << org.body;
    const Json read = Body(org);
    std::set<std::string> names;
    for (const auto& entry : read["apis"]) names.insert(entry.value("api_human_name", ""));
    return names;
  };
  std::set<std::string> all;
  for (int i = 0; i < kApis; ++i) all.insert("Api " + std::to_string(i));
  // If two creations overwrote each other's register entry, a name would be missing here.
  EXPECT_EQ(registered(), all);

  // One entry lost, one of an API that is not stored.
  auto orgs = dashboard::services::Store().DB()->GetCollection("orv_organisations");
  const auto org_id = platform::docstore::Document{
      {"_id", record::ObjectId::FromHex(org_).value()}};
  // Both edits go straight to the store, past the server, so the APIs themselves stay untouched:
  // "Api 7" is still stored but no longer registered, and "Gone" is registered without being
  // stored.
  ASSERT_TRUE(orgs->UpdateOne(
      org_id, platform::docstore::Document{
                  {"$pull", platform::docstore::Document{
                                {"apis", platform::docstore::Document{
                                             {"api_human_name", "Api 7"}}}}}}));
  ASSERT_TRUE(orgs->UpdateOne(
      org_id, platform::docstore::Document{
                  {"$push", platform::docstore::Document{
                                {"apis", platform::docstore::Document{
                                             {"api_human_name", "Gone"}, {"api_id", "gone"}}}}}}));
  std::set<std::string> apart = all;
  apart.erase("Api 7");
  apart.insert("Gone");
  // This makes sure the damage really took hold; otherwise the final check could pass without any
  // repair.
  ASSERT_EQ(registered(), apart);
  server_->Restart();
  // The restart has to mend both directions: "Api 7" is entered again and "Gone" is dropped.
  EXPECT_EQ(registered(), all);
}

}  // namespace
}  // namespace orv
