// The API designer's helpers through the running dashboard: the template test, the sample
// definition and the debug forwarder to the gateway.
#include <gtest/gtest.h>

#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace {

using test_support::DashboardFixture;
using test_support::HttpReply;

constexpr const char* kSecret = "designer-admin-secret";
constexpr const char* kGatewaySecret = "gateway-secret";

record::Json Json(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}

class DesignerServer : public ::testing::Test {
 protected:
  DesignerServer()
      : server_({.edit = [this](config::Config& c) {
          c.AdminSecret = kSecret;
          c.OrvApi = {"http://127.0.0.1", std::to_string(gateway_.port()), kGatewaySecret};
        }}) {
    auto org = server_.Call("POST", "/admin/organisations/", R"({"owner_name":"Design"})",
                            {{"admin-auth", kSecret}});
    auto user = server_.Call("POST", "/admin/users/",
                             R"({"first_name":"A","last_name":"B","email_address":"d@d.test",)"
                             R"("org_id":")" +
                                 Json(org).value("Meta", "") + R"(","active":true})",
                             {{"admin-auth", kSecret}});
    key_ = Json(user).value("Message", "");
  }

  HttpReply Api(std::string_view method, const std::string& path, std::string_view body = {},
                test_support::Headers extra = {}) {
    extra.emplace_back("Authorization", key_);
    return server_.Call(method, "/api" + path, body, extra);
  }

  // The template test's answer; its Output decoded.
  std::string TemplateOutput(const std::string& type, const std::string& text,
                             const std::string& input) {
    record::Json body = {
        {"Type", type}, {"Template", base64::StdEncode(text)}, {"Input", base64::StdEncode(input)}};
    auto reply = Api("POST", "/designer/test", body.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto answer = Json(reply);
    EXPECT_EQ(answer.value("Type", "?"), type);
    return base64::StdDecode(answer.value("Output", "")).value_or("not base64");
  }

  test_support::HttpStub gateway_{{.status = 202, .body = R"({"from":"gateway"})"}};
  DashboardFixture server_;
  std::string key_;
};

TEST_F(DesignerServer, TemplateTestRunsTheSharedTemplate) {
  auto reply = Api("POST", "/designer/test",
                   R"({"Type":"json","Template":"e3suYX19","Input":"eyJhIjoieCJ9"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  EXPECT_EQ(Json(reply)["Output"], "eA==");
  EXPECT_EQ(Json(reply)["Template"], "e3suYX19");

  struct Case {
    const char* type;
    std::string text;
    std::string input;
    std::string output;
  } cases[] = {
      {"json", "{{jsonMarshal .}}", R"({"b": [1, "<"], "a": true})",
       R"({"a":true,"b":[1,"\u003c"]})"},
      {"JSON", "[{{.a}}]", R"({"a": 1})", "[<no value>]"},  // only "json" and "xml" give data
      {"xml", "{{index .order \"-id\"}} {{.order.item}} {{index .order.note \"#text\"}}",
       R"(<order id="7"><item>a</item><note lang="en">hi</note></order>)", "7 a hi"},
      {"xml", "{{xmlMarshal .}}", R"(<a><b>1</b></a>)", "<a><b>1</b></a>"},
      {"xml", "{{.a}}", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>caf\xE9 \x80</a>",
       "caf\xC3\xA9 \xE2\x82\xAC"},
      {"xml", "[{{.}}]", "<a><b></a>", "[map[]]"},  // a broken document gives an empty map
      {"json", "{{.a", "{}", "template: test:1:1: unclosed action"},
      {"json", "{{index .a 5}}", R"({"a": [1]})",
       "template: test:1:3: executing \"test\" at <index>: error calling index: index out of "
       "range: 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplateOutput(c.type, c.text, c.input), c.output) << c.type << " " << c.text;
  }

  // A damaged template is tested with its decodable beginning.
  auto damaged = Api("POST", "/designer/test",
                     R"({"Type":"json","Template":"e3suYX19!!","Input":"eyJhIjoieCJ9"})");
  EXPECT_EQ(Json(damaged)["Output"], "eA==") << damaged.body;
}

TEST_F(DesignerServer, TemplateTestRefusals) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"Type":"json","Template":"e3suYX19","Input":"!!"})",
       "Failed to decode template object input"},
      {R"({"Type":"json","Template":"e3suYX19","Input":"bm90IGpzb24="})",
       "Failed to unmarshal template object"},
      {"not json", "Failed to unmarshal template object"},
      {R"({"Type":5})", "Failed to unmarshal template object"},
  };
  for (const auto& c : cases) {
    auto reply = Api("POST", "/designer/test", c.body);
    EXPECT_EQ(reply.status, 500) << c.body;
    EXPECT_EQ(Json(reply).value("Message", ""), c.message) << c.body;
  }
}

TEST_F(DesignerServer, SampleDefinition) {
  auto reply = Api("GET", "/apis/new");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto def = Json(reply);
  EXPECT_EQ(def["version_data"]["versions"]["Default"]["name"], "Default");
  EXPECT_EQ(def["proxy"]["disable_strip_slash"], true);
  EXPECT_EQ(def["api_id"], "");
}

TEST_F(DesignerServer, DebugRequestsReachTheGatewayWithItsSecretOnly) {
  auto reply =
      Api("POST", "/debug?trace=1&x=%20", R"({"spec":{}})",
          {{"Cookie", "session=abc"}, {"X-Orv-Authorization", "forged"}, {"X-Custom", "kept"}});
  EXPECT_EQ(reply.status, 202) << reply.body;
  EXPECT_EQ(reply.body, R"({"from":"gateway"})");
  auto seen = gateway_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/orv/debug/?trace=1&x=%20");
  EXPECT_EQ(seen[0].body, R"({"spec":{}})");
  EXPECT_EQ(seen[0].Header("X-Custom"), "kept");
  EXPECT_EQ(seen[0].Header("Authorization"), "");
  EXPECT_EQ(seen[0].Header("Cookie"), "");
  int secrets = 0;
  for (const auto& [name, value] : seen[0].headers) {
    if (name == "X-Orv-Authorization" || name == "x-orv-authorization") {
      ++secrets;
      EXPECT_EQ(value, kGatewaySecret);
    }
  }
  EXPECT_EQ(secrets, 1);
}

}  // namespace
}  // namespace orv
