// The API designer's helpers through the running dashboard: the template test, the sample
// definition and the debug forwarder to the gateway.
#include <gtest/gtest.h>

#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::DashboardFixture;
using test_support::HttpReply;

// Drives the API designer's endpoints on a running dashboard, with an HTTP stub in the gateway's
// place. The fixture creates an organisation and a member through the admin API, then uses the
// member's key for the calls under /api. Template tests are answered by the dashboard and compared
// after base64 decoding. For debug and cache calls the stub's recorded requests show what was
// forwarded, so a test that makes several calls clears that record in between.
constexpr const char* kSecret = "designer-admin-secret";
// Differs from the admin secret, so a request sent on with the wrong one of the two would fail the
// comparison.
constexpr const char* kGatewaySecret = "gateway-secret";

// A body that is not JSON gives a default-constructed value, not an error. Tests therefore print
// the raw body with their checks where the cause would otherwise be lost.
record::Json Json(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}

// Starts the stub, then the dashboard pointed at it, then creates the caller. Each test gets a new
// set, so nothing stored or recorded carries over from another test.
class DesignerServer : public ::testing::Test {
 protected:
  DesignerServer()
      : server_({.edit = [this](config::Config& c) {
          c.AdminSecret = kSecret;
          // The gateway's host, port and secret, in that order. The port is known only once the
          // stub exists.
          c.OrvApi = {"http://127.0.0.1", std::to_string(gateway_.port()), kGatewaySecret};
        }}) {
    org_ = Org("Design");
    // The member needs the organisation's id, so the organisation is created first.
    key_ = Member("d@d.test", org_);
  }

  // Returns the new organisation's id, which the admin API puts in "Meta", or an empty string if
  // that member is absent. The name goes into the JSON unescaped, so it must not contain quotes or
  // backslashes.
  std::string Org(const std::string& name) {
    auto org = server_.Call("POST", "/admin/organisations/", R"({"owner_name":")" + name + "\"}",
                            {{"admin-auth", kSecret}});
    return Json(org).value("Meta", "");
  }
  // Creates an active user and returns the "Message" of the answer, which is the key the user then
  // sends as Authorization. Its arguments are pasted into the JSON unescaped as well.
  std::string Member(const std::string& email, const std::string& org) {
    auto user = server_.Call("POST", "/admin/users/",
                             R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                 R"(","org_id":")" + org + R"(","active":true})",
                             {{"admin-auth", kSecret}});
    return Json(user).value("Message", "");
  }

  // Calls the dashboard as the fixture's member. The path starts with a slash and leaves out
  // "/api", and the headers are taken by value so that the key can be added without touching the
  // caller's list.
  HttpReply Api(std::string_view method, const std::string& path, std::string_view body = {},
                test_support::Headers extra = {}) {
    extra.emplace_back("Authorization", key_);
    return server_.Call(method, "/api" + path, body, extra);
  }

  // The template test's answer; its Output decoded.
  std::string TemplateOutput(const std::string& type, const std::string& text,
                             const std::string& input) {
    // Template and input travel as base64, so they may hold quotes or bytes that are not valid
    // UTF-8, as the windows-1252 case does.
    record::Json body = {
        {"Type", type}, {"Template", base64::StdEncode(text)}, {"Input", base64::StdEncode(input)}};
    auto reply = Api("POST", "/designer/test", record::DumpJson(body));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto answer = Json(reply);
    EXPECT_EQ(answer.value("Type", "?"), type);
    // Output that cannot be decoded turns into a plain text that no case expects, so it shows up
    // as a mismatch.
    return base64::StdDecode(answer.value("Output", "")).value_or("not base64");
  }

  // Must stay above server_: members are built in the order of declaration, and the server's
  // initialiser reads the stub's port. The stub is also destroyed last.
  test_support::HttpStub gateway_{{.status = 202, .body = R"({"from":"gateway"})"}};
  DashboardFixture server_;
  std::string org_;
  std::string key_;
};

TEST_F(DesignerServer, TemplateTestRunsTheSharedTemplate) {
  // This request is sent as literal text to pin down the wire format, including that the answer
  // repeats the template. The table below goes through the helper.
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
  // The template is the one from the first request with "!!" appended, and the output has to be
  // the same as there.
  EXPECT_EQ(Json(damaged)["Output"], "eA==") << damaged.body;
}

TEST_F(DesignerServer, TemplateTestRefusals) {
  // The input is treated more strictly than the template: one that does not decode is refused.
  // Input that decodes to something other than JSON, a body that is not JSON and a Type that is a
  // number share one message.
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

TEST_F(DesignerServer, TemplateTestStopsPastItsOutputBound) {
  // Four loops over 100 entries would write 100 MB.
  record::Json input = {{"l", record::Json::array()}};
  for (int i = 0; i < 100; ++i) input["l"].push_back(i);
  // The dollar sign stands for the root value, so the inner loops walk the same list again. That
  // makes 100 * 100 * 100 * 100 rounds of ten characters, and the limit of 1048576 bytes is
  // already passed in round 104858.
  const std::string text =
      "{{range .l}}{{range $.l}}{{range $.l}}{{range $.l}}xxxxxxxxxx{{end}}{{end}}{{end}}{{end}}";
  record::Json body = {{"Type", "json"},
                       {"Template", base64::StdEncode(text)},
                       {"Input", base64::StdEncode(record::DumpJson(input))}};
  auto reply = Api("POST", "/designer/test", record::DumpJson(body));
  // Exceeding the bound is refused with 400, unlike a template error, which comes back as output.
  // The body is cut in the failure message because it could be very long if the bound did not
  // hold.
  EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 300);
  EXPECT_EQ(Json(reply).value("Message", ""),
            "Template output is longer than the limit of 1048576 bytes");
}

TEST_F(DesignerServer, SampleDefinition) {
  auto reply = Api("GET", "/apis/new");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto def = Json(reply);
  // The sample already contains one version, stored under "Default" and carrying the same name
  // inside.
  EXPECT_EQ(def["version_data"]["versions"]["Default"]["name"], "Default");
  EXPECT_EQ(def["proxy"]["disable_strip_slash"], true);
  EXPECT_EQ(def["api_id"], "");
}

TEST_F(DesignerServer, DebugRequestsReachTheGatewayWithItsSecretOnly) {
  // Sends two credentials that must not get through, a forged gateway secret and an ordinary
  // header that must. The helper adds the member's own key as a further credential.
  auto reply =
      Api("POST", "/debug?trace=1&x=%20", R"({"spec":{}})",
          {{"Cookie", "session=abc"}, {"X-Orv-Authorization", "forged"}, {"X-Custom", "kept"}});
  // 202 is the stub's own status, so seeing it here shows that the gateway's answer is passed back
  // and not replaced by a 200.
  EXPECT_EQ(reply.status, 202) << reply.body;
  EXPECT_EQ(reply.body, R"({"from":"gateway"})");
  auto seen = gateway_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The path is rewritten from /api/debug to /orv/debug/, while the query arrives as it was
  // written, with %20 still encoded.
  EXPECT_EQ(seen[0].target, "/orv/debug/?trace=1&x=%20");
  EXPECT_EQ(seen[0].body, R"({"spec":{}})");
  EXPECT_EQ(seen[0].Header("X-Custom"), "kept");
  EXPECT_EQ(seen[0].Header("Authorization"), "");
  EXPECT_EQ(seen[0].Header("Cookie"), "");
  // Counts the headers instead of looking one up, because a lookup would not reveal a forged value
  // sent next to the real one.
  int secrets = 0;
  for (const auto& [name, value] : seen[0].headers) {
    if (name == "X-Orv-Authorization" || name == "x-orv-authorization") {
      ++secrets;
      EXPECT_EQ(value, kGatewaySecret);
    }
  }
  EXPECT_EQ(secrets, 1);
}

TEST_F(DesignerServer, CacheInvalidationOnlyForTheCallersOwnApis) {
  // The API is stored with both a database id and an api_id, so that the loop below can address it
  // by either.
  const std::string object_id = "5f5e100000000000000000d1";
  auto imported =
      server_.Call("POST", "/admin/apis/import",
                   R"({"apis":[{"api_definition":{"id":")" + object_id +
                       R"(","api_id":"cached1","org_id":")" + org_ + R"(","name":"Cached"}}]})",
                   {{"admin-auth", kSecret}});
  // The import reports its result per api_id. Without a stored API the calls below would be
  // refused for the wrong reason, so the test stops here.
  ASSERT_EQ(Json(imported)["Meta"]["cached1"], true) << imported.body;

  for (const std::string& named : {std::string("cached1"), object_id}) {
    // Empties the record in each round, so the single request counted below belongs to this call.
    gateway_.ClearRequests();
    auto reply = Api("DELETE", "/cache/" + named + "?all=1", {}, {{"Cookie", "c=1"}});
    EXPECT_EQ(reply.status, 202) << reply.body;
    auto seen = gateway_.Requests();
    ASSERT_EQ(seen.size(), 1u) << named;
    EXPECT_EQ(seen[0].method, "DELETE");
    // Whichever name the caller used, the gateway is addressed by the api_id, and the query is
    // kept.
    EXPECT_EQ(seen[0].target, "/orv/cache/cached1/?all=1");
    EXPECT_EQ(seen[0].Header("X-Orv-Authorization"), kGatewaySecret);
    EXPECT_FALSE(seen[0].HasHeader("Authorization"));
    EXPECT_FALSE(seen[0].HasHeader("Cookie"));
  }

  // Another organisation's member, and an API nobody stored, never reach the gateway.
  gateway_.ClearRequests();
  // A valid, active member whose only shortcoming is the other organisation, so the refusal comes
  // from ownership and not from a bad key.
  const std::string stranger = Member("s@other.test", Org("Other"));
  for (const auto& [key, named] :
       {std::pair{stranger, std::string("cached1")}, std::pair{key_, std::string("missing")}}) {
    // Uses the server directly because the helper would always add the fixture's own key.
    auto reply = server_.Call("DELETE", "/api/cache/" + named, {}, {{"Authorization", key}});
    EXPECT_EQ(reply.status, 400) << reply.body;
    // Both callers get the same status and message, so the answer does not tell a stranger whether
    // the API exists.
    EXPECT_EQ(Json(reply).value("Message", ""), "Update not allowed, API not owned by user");
  }
  EXPECT_TRUE(gateway_.Requests().empty());
}

}  // namespace
}  // namespace orv
