// The profile API proxied to an external identity broker (a loopback stub standing in for it),
// seen from outside the running server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::CannedResponse;
using test_support::DashboardFixture;
using test_support::Headers;
using test_support::HttpReply;
using test_support::HttpStub;
using ::testing::HasSubstr;
using ::testing::Not;

// The admin secret opens the dashboard's admin API to the test. The broker secret below is what
// the server itself must present to the broker.
constexpr const char* kSecret = "proxy-server-admin-secret";
constexpr const char* kBrokerSecret = "external-broker-secret";

// A body that does not parse becomes a null value, so a bad reply shows up as a failed comparison.
record::Json Json(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}
record::Json Json(const std::string& text) {
  auto j = record::ParseJson(text);
  return j ? *j : record::Json();
}
// Tests compare whole bodies with this text, so the order of the members counts. The message goes
// in unescaped and must hold no quotes or backslashes.
std::string ErrorBody(std::string_view message) {
  return R"({"Status":"Error","Message":")" + std::string(message) + R"(","Meta":null})";
}
// A broker profile of `org`, with a provider secret and a dashboard credential.
record::Json BrokerProfile(const std::string& id, const std::string& org) {
  return {{"ID", id},
          {"Name", "n-" + id},
          {"OrgID", org},
          {"ProviderConfig", {{"UseProviders", {{{"Name", "gplus"}, {"Secret", "gp-secret"}}}}}},
          {"IdentityHandlerConfig", {{"DashboardCredential", "stored-cred"}}}};
}
CannedResponse Reply(int status, const record::Json& body) {
  return {.status = status, .body = record::DumpJson(body)};
}

// Each test calls Start with a broker address before anything else; that builds the server, two
// organisations and a user of the first. Requests then go in through Call, and the stub records
// what the server passes on. The stub is declared before the server and so outlives it. Paths that
// a test does not set up get the 404 reply.
class ProxyServer : public ::testing::Test {
 protected:
  void Start(std::string connection_string) {
    server_ = std::make_unique<DashboardFixture>(test_support::DashboardOptions{
        .edit = [&](config::Config& c) {
          c.AdminSecret = kSecret;
          c.PageSize = 10;
          c.OIB.Enabled = true;
          c.OIB.Host.ConnectionString = connection_string;
          c.OIB.Host.Secret = kBrokerSecret;
        }});
    org_a_ = NewOrg();
    org_b_ = NewOrg();
    key_a_ = NewUser(org_a_, "ann@a.test");
  }
  // The new organisation's id comes back in Meta, whereas NewUser below finds the user's key in
  // Message.
  std::string NewOrg() {
    return Json(server_->Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})",
                              {{"admin-auth", kSecret}}))
        .value("Meta", "");
  }
  std::string NewUser(const std::string& org, const std::string& email) {
    auto made = server_->Call(
        "POST", "/admin/users/",
        R"({"first_name":"Ann","last_name":"Lee","email_address":")" + email +
            R"(","password":"Pa55word-long","org_id":")" + org +
            R"(","active":true,"user_permissions":{"IsAdmin":"admin"}})",
        {{"admin-auth", kSecret}});
    return Json(made).value("Message", "");
  }
  // The caller is the user of organisation A in every call, so a profile of organisation B is a
  // foreign one.
  HttpReply Call(const std::string& method, const std::string& path, const std::string& body = "") {
    return server_->Call(method, "/api/oib/profiles" + path, body, {{"Authorization", key_a_}});
  }

  HttpStub broker_{{.status = 404, .body = "404 page not found\n"}};
  std::unique_ptr<DashboardFixture> server_;
  std::string org_a_, org_b_, key_a_;
};

// The server picks the id itself, so the test cannot set up a reply for one path beforehand and
// sets the stub's general reply instead.
TEST_F(ProxyServer, CreateSendsANewIdAndTheCallersOrganisation) {
  Start(broker_.url());
  broker_.SetResponse(Reply(201, {{"Status", "ok"}, {"ID", "x"}, {"Data", BrokerProfile("x", org_a_)}}));
  auto made = Call("POST", "", R"({"ID":"chosen","OrgID":"other","Name":"p"})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(Json(made)["Data"]["IdentityHandlerConfig"]["DashboardCredential"], "<hidden>");
  EXPECT_EQ(Json(made)["Data"]["ProviderConfig"]["UseProviders"][0]["Secret"], "<hidden>");
  EXPECT_THAT(made.body, Not(HasSubstr("gp-secret")));

  auto sent = broker_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // What follows the prefix is the id the server made up: 48 characters, not the caller's
  // "chosen". The body must carry the same id, and the caller's own organisation in place of
  // "other".
  const std::string id = sent[0].Path().substr(std::string("/api/profiles/").size());
  EXPECT_EQ(id.size(), 48u) << sent[0].target;
  EXPECT_EQ(sent[0].Header("Authorization"), kBrokerSecret);
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  auto body = Json(sent[0].body);
  EXPECT_EQ(body["ID"], id);
  EXPECT_EQ(body["OrgID"], org_a_);
  // A create passes no credential on to the broker.
  EXPECT_TRUE(body["IdentityHandlerConfig"].is_null());

  // A broker that answers 200 to a create has not created anything.
  broker_.SetResponse(Reply(200, {{"Status", "ok"}}));
  auto refused = Call("POST", "", R"({"Name":"p"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, ErrorBody("OIB: Request failed."));
}

TEST_F(ProxyServer, ListsAreFilteredAndPagedHereAndReadsOfOthersRefused) {
  Start(broker_.url());
  record::Json five = record::Json::array();
  // Odd numbers belong to organisation A, so of p0 to p4 the caller may see p1 and p3.
  for (int i = 0; i < 5; ++i)
    five.push_back(BrokerProfile("p" + std::to_string(i), i % 2 ? org_a_ : org_b_));
  // The broker's own status "x" and page count 9 must not come through. The server counts pages
  // after filtering: two profiles at ten a page make one.
  broker_.On("GET", "/api/profiles", Reply(200, {{"Status", "x"}, {"pages", 9}, {"Data", five}}));
  auto list = Json(Call("GET", ""));
  EXPECT_EQ(list["Status"], "ok");
  EXPECT_EQ(list["pages"], 1);
  ASSERT_EQ(list["Data"].size(), 2u);
  EXPECT_EQ(list["Data"][0]["ID"], "p1");
  EXPECT_EQ(list["Data"][1]["ID"], "p3");
  EXPECT_EQ(list["Data"][1]["IdentityHandlerConfig"]["DashboardCredential"], "<hidden>");

  broker_.On("GET", "/api/profiles/p0", Reply(200, {{"Status", "ok"}, {"Data", five[0]}}));
  // This reply spells its members in lower case, and the server must still find the status and the
  // data in it.
  broker_.On("GET", "/api/profiles/p1", Reply(200, {{"status", "fine"}, {"id", "p1"}, {"data", five[1]}}));
  auto foreign = Call("GET", "/p0");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, ErrorBody("Access denied"));
  auto own = Json(Call("GET", "/p1"));
  EXPECT_EQ(own["Status"], "fine");
  EXPECT_EQ(own["Data"]["Name"], "n-p1");
  EXPECT_EQ(own["Data"]["ProviderConfig"]["UseProviders"][0]["Secret"], "<hidden>");
  // The server reads the profile first to learn whose it is, and refuses before passing a delete
  // on.
  EXPECT_EQ(Call("DELETE", "/p0").status, 403);

  broker_.On("DELETE", "/api/profiles/p1", Reply(200, {}));
  auto deleted = Call("DELETE", "/p1");
  EXPECT_EQ(deleted.body, R"({"Status":"deleted","ID":"p1","Data":null,"pages":0})");
  EXPECT_EQ(broker_.Hits("/api/profiles/p0"), 2);  // the read and the read before the delete
}

TEST_F(ProxyServer, UpdatesNeedTheStoredIdAndKeepTheStoredCredential) {
  Start(broker_.url());
  auto stored = BrokerProfile("p1", org_a_);
  broker_.On("GET", "/api/profiles/p1", Reply(200, {{"Status", "ok"}, {"Data", stored}}));
  broker_.On("PUT", "/api/profiles/p1", Reply(200, {{"Status", "ok"}, {"ID", "p1"}}));
  // A body without an id does not match the p1 in the path, so it is refused.
  auto without_id = Call("PUT", "/p1", R"({"Name":"new"})");
  EXPECT_EQ(without_id.status, 400);
  EXPECT_EQ(without_id.body, ErrorBody("IDs do not match"));

  // Sends back the placeholder for the provider secret, a forged credential and another
  // organisation. What reaches the broker must hold the stored value for all three, while the new
  // name goes through.
  auto changed = Call("PUT", "/p1",
                      R"({"ID":"p1","Name":"new","OrgID":"other",)"
                      R"("ProviderConfig":{"UseProviders":[{"Name":"gplus","Secret":"<hidden>"}]},)"
                      R"("IdentityHandlerConfig":{"DashboardCredential":"forged"}})");
  EXPECT_EQ(changed.status, 200) << changed.body;
  // The update reads the stored profile first, so the PUT is the last request recorded.
  auto sent = broker_.Requests().back();
  ASSERT_EQ(sent.method, "PUT");
  auto body = Json(sent.body);
  EXPECT_EQ(body["OrgID"], org_a_);
  EXPECT_EQ(body["Name"], "new");
  EXPECT_EQ(body["IdentityHandlerConfig"]["DashboardCredential"], "stored-cred");
  EXPECT_EQ(body["ProviderConfig"]["UseProviders"][0]["Secret"], "gp-secret");
}

TEST_F(ProxyServer, BrokerFailures) {
  Start(broker_.url());
  broker_.On("GET", "/api/profiles", {.status = 200, .body = "not json"});
  broker_.On("POST", "/api/profiles/save", Reply(500, {{"Status", "Error"}, {"Error", "inner"}}));
  struct Case {
    std::string method, path, body;
    int status;
    std::string message;
  };
  // Text that cannot be decoded gives 500, whether it came from the broker or the caller. An error
  // status from the broker gives 400, as with "/nosuch", which gets the stub's 404.
  const std::vector<Case> cases = {
      {"GET", "", "", 500, "OIB: Request decoding failed."},
      {"POST", "/save", "", 400, "OIB: Request failed."},
      {"GET", "/nosuch", "", 400, "OIB: Request failed."},
      {"POST", "", "{", 500, "OIB: Inbound request decoding failed."},
  };
  for (const auto& c : cases) {
    auto reply = Call(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, ErrorBody(c.message)) << c.method << " " << c.path;
  }
}

TEST_F(ProxyServer, UnreachableBrokerFailsEveryCall) {
  // The stub is there to obtain a port number. It is gone at the end of the block, which leaves
  // nothing listening on that port.
  int closed_port = 0;
  {
    HttpStub gone;
    closed_port = gone.port();
  }
  Start("http://127.0.0.1:" + std::to_string(closed_port));
  // The message is the one used for an error status from the broker, but the status here is 500
  // instead of 400, which tells the two apart.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", ""}, {"GET", "/p1"}, {"POST", "/save"}, {"DELETE", "/p1"}}) {
    auto reply = Call(method, path, "");
    EXPECT_EQ(reply.status, 500) << method << path;
    EXPECT_EQ(reply.body, ErrorBody("OIB: Request failed.")) << method << path;
  }
}

}  // namespace
}  // namespace orv
