#pragma once
// The portal admin API through the running dashboard: the in-process server on the embedded
// store with a real Redis, an HttpStub as the gateway, an organisation with two APIs and a
// signed-in administrator, and a listener on the cluster channel seen from outside.
//
//   class MyTest : public orv::test_support::PortalAdminServer {};
//   auto made = Api("POST", "/portal/pages", R"({"title":"t"})");   // as the administrator
//   auto notes = ClusterNotices("PolicyChanged", 1);               // "command|payload"
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/users/organisation.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::test_support {

// A subscriber to one Redis channel over a raw socket; it collects the messages' texts.
class ChannelListener {
 public:
  ChannelListener(int redis_port, const std::string& channel) : socket_(redis_port) {
    socket_.Send("SUBSCRIBE " + channel + "\r\n");
    socket_.ReadUntil([](const std::string& b) { return b.find(":1\r\n") != std::string::npos; });
  }
  // The JSON texts of the messages so far that hold `part`, waiting up to `limit` for at
  // least `count` of them.
  std::vector<std::string> Read(std::size_t count, const std::string& part,
                                std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    seen_ += socket_.ReadUntil(
        [&](const std::string& b) { return Messages(seen_ + b, part).size() >= count; }, limit);
    return Messages(seen_, part);
  }

 private:
  static std::vector<std::string> Messages(const std::string& buffer, const std::string& part) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = buffer.find("\r\n{", at)) != std::string::npos) {
      const auto end = buffer.find("\r\n", at + 2);
      if (end == std::string::npos) break;
      std::string text = buffer.substr(at + 2, end - at - 2);
      if (text.find(part) != std::string::npos) out.push_back(std::move(text));
      at = end;
    }
    return out;
  }
  platform::http::testing::RawSocket socket_;
  std::string seen_;  // everything received so far
};

class PortalAdminServer : public ::testing::Test {
 protected:
  static constexpr const char* kAdminSecret = "portal-admin-secret";
  static constexpr const char* kGatewaySecret = "portal-admin-gateway";

  explicit PortalAdminServer(std::function<void(config::Config&)> edit = {})
      : signing_key_(WriteSigningKey(keys_dir_)),
        gateway_(CannedResponse{.status = 404, .body = R"({"status":"error","message":"no"})"}),
        server_({.edit =
                     [this, edit](config::Config& c) {
                       c.AdminSecret = kAdminSecret;
                       c.OrvApi.Host = "http://127.0.0.1";
                       c.OrvApi.Port = std::to_string(gateway_.port());
                       c.OrvApi.Secret = kGatewaySecret;
                       c.PrivateKeyPath = signing_key_;
                       if (edit) edit(c);
                     }}),
        cluster_(server_.redis().port(), "orv.cluster.notifications"),
        keyspace_(server_.redis().port(), "orv.cluster.keyspace.ops") {}

  void SetUp() override {
    org_ = NewOrg("Acme", {"a1", "a2"});
    other_org_ = NewOrg("Other", {"b1"});
    token_ = NewUser(org_, "ann@acme.test");
    other_token_ = NewUser(other_org_, "olga@other.test");
  }

  struct Reply {
    int status = 0;
    record::Json json;
    std::string body;
    std::string Message() const { return json.is_object() ? json.value("Message", "") : ""; }
  };

  Reply As(const std::string& token, const std::string& method, const std::string& path,
           const std::string& body = "") {
    auto r = server_.Call(method, "/api" + path, body, {{"Authorization", token}});
    auto json = record::ParseJson(r.body);
    return {r.status, json ? *json : record::Json(), r.body};
  }
  Reply Api(const std::string& method, const std::string& path, const std::string& body = "") {
    return As(token_, method, path, body);
  }
  HttpReply Admin(const std::string& method, const std::string& path,
                  const std::string& body = "") {
    return server_.Call(method, path, body, {{"admin-auth", kAdminSecret}});
  }

  std::string NewOrg(const std::string& name, const std::vector<std::string>& apis) {
    auto made = Admin("POST", "/admin/organisations/", R"({"owner_name":")" + name + "\"}");
    EXPECT_EQ(made.status, 200) << made.body;
    const std::string org = record::ParseJsonOrThrow(made.body).value("Meta", "");
    dashboard::users::OrganisationDocument doc;
    EXPECT_TRUE(doc.GetById(org));
    for (const auto& id : apis) {
      dashboard::apis::ApiDefinition api;
      api.APIDefinition.Name = "API " + id;
      api.APIDefinition.APIID = id;
      api.APIDefinition.OrgID = org;
      api.APIDefinition.UseStandardAuth = true;
      // An API owned by someone else: hidden from non-admin users while ownership is on.
      if (id.starts_with("hidden")) api.UserOwners.push_back(record::ObjectId::New());
      EXPECT_TRUE(api.InsertWithID());
      EXPECT_TRUE(doc.RegisterApi({.ApiHumanName = api.APIDefinition.Name, .APIID = id}));
    }
    return org;
  }
  // A user of the organisation (with `permissions`, a JSON object, when given); its access key.
  std::string NewUser(const std::string& org, const std::string& email,
                      const std::string& permissions = "") {
    auto made =
        Admin("POST", "/admin/users/",
              R"({"first_name":"A","last_name":"B","email_address":")" + email + R"(","org_id":")" +
                  org + R"(","active":true)" +
                  (permissions.empty() ? "" : R"(,"user_permissions":)" + permissions) + "}");
    EXPECT_EQ(made.status, 200) << made.body;
    return record::ParseJsonOrThrow(made.body).value("Message", "");
  }
  // A stored policy of the organisation granting the APIs; its id.
  std::string StorePolicy(const std::string& org, const std::string& name,
                          const std::vector<std::string>& apis = {"a1"},
                          const std::function<void(dashboard::keys::Policy&)>& edit = {}) {
    dashboard::keys::Policy p;
    p.Name = name;
    p.OrgID = org;
    p.Active = true;
    for (const auto& api : apis) p.AccessRights[api].APIID = api;
    if (edit) edit(p);
    return dashboard::portal::PortalDBHandler{}.Insert(p).value_or("");
  }
  // The "command|payload" of each cluster notice of `command` received, waiting for at least
  // `count` of them.
  std::vector<std::string> ClusterNotices(const std::string& command, std::size_t count) {
    std::vector<std::string> out;
    for (const auto& text : cluster_.Read(count, R"("command":")" + command + '"')) {
      auto j = record::ParseJsonOrThrow(text);
      EXPECT_FALSE(j.value("signature", "").empty()) << text;
      out.push_back(j.value("command", "") + "|" + j.value("payload", ""));
    }
    return out;
  }
  // The developer stored directly; its id.
  std::string StoreDeveloper(dashboard::portal::PortalDeveloper developer) {
    if (developer.OrgId.empty()) developer.OrgId = org_;
    return dashboard::portal::PortalDBHandler{}.Insert(developer).value_or("");
  }
  static void ExpectError(const Reply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.Message(), message) << r.body;
  }

  // The notifications' signing key, as a PEM file.
  static std::string WriteSigningKey(const TempDir& dir) {
    const std::string path = dir.path() + "/notify.pem";
    auto key = pki::NewRsaKey();
    std::ofstream(path) << pki::TraditionalKeyPem(key.get());
    return path;
  }

  TempDir keys_dir_;
  std::string signing_key_;
  HttpStub gateway_;
  DashboardFixture server_;
  ChannelListener cluster_;
  ChannelListener keyspace_;  // the key events the gateways hear of
  std::string org_, other_org_, token_, other_token_;
};

}  // namespace orv::test_support
