// The request-shaping steps on a running node: size limits, JSON validation, URL rewrites,
// header and method transforms, as a client and the upstream see them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"

namespace orv::test_support {
namespace {

// Each test writes its API files first, then starts a node on them, and judges the JSON that comes
// back: either the gateway's own error or the echo upstream's record of what reached it.
class ShapingHost : public GatewayHost {
 protected:
  // The error handler's message, or the echo's record of the request.
  static Json Answer(const platform::curl::HttpResponse& response) {
    // Throws when the body is not JSON, so a plain-text answer fails the test at this point.
    return record::ParseJsonOrThrow(response.body);
  }
  // Builds an API with the single version "Default". Fields that belong to the version go in
  // version_fields; fields of the API itself have to be set on the result by the caller.
  static Json Paths(const Json& extended_paths, const Json& version_fields = Json::object()) {
    Json version = {{"name", "Default"}, {"use_extended_paths", true},
                    {"extended_paths", extended_paths}};
    // A merge patch puts the extra fields beside extended_paths: {"global_size_limit": 10} lands
    // in the version. It would replace a field of the same name, and the default empty object
    // changes nothing.
    version.merge_patch(version_fields);
    return {{"version_data", {{"versions", {{"Default", version}}}}}};
  }
};

// Two APIs keep the two checks apart: the size limits apply only under /limits/, the schema only
// under /users-api/, so a refusal can come from one rule alone.
TEST_F(ShapingHost, SizeLimitsAndJsonValidation) {
  // The whole version allows 10 bytes and POST /upload only 5, so 6 bytes to /upload pass the
  // global limit and can be refused only by the path's.
  WriteApi("limits.json", "limits", "/limits/",
           Paths({{"size_limits", {{{"path", "/upload"}, {"method", "POST"}, {"size_limit", 5}}}}},
                 {{"global_size_limit", 10}}));
  // The name is typed but not required, so 5 breaks the schema while "ann" satisfies it.
  Json schema = {{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}};
  WriteApi("users.json", "users", "/users-api/",
           Paths({{"validate_json",
                   {{{"path", "/users"}, {"method", "POST"}, {"schema", schema}}}}}));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  // A body of exactly 10 bytes passes, so the limit is inclusive. The chunked body is only 3 bytes
  // long: it is refused for lacking a declared length, not for its size. Text that can't be parsed
  // gives 400, parsed JSON that breaks the schema 422, and PUT shows that the rule is bound to its
  // method.
  struct Case {
    std::string name, method, path, body;
    std::vector<platform::curl::Header> headers;
    int status;
    std::string error;  // a prefix of the error message; empty: the upstream answers
  } cases[] = {
      {"20 bytes over the global limit", "POST", "/limits/x", std::string(20, 'a'), {}, 400,
       "Request is too large"},
      {"within the global limit", "POST", "/limits/x", std::string(10, 'a'), {}, 200, ""},
      {"over the path's limit", "POST", "/limits/upload", std::string(6, 'a'), {}, 400,
       "Request is too large"},
      {"no Content-Length", "GET", "/limits/x", "", {}, 411,
       "Content length is required for this request"},
      {"chunked body", "POST", "/limits/x", "abc", {{"Transfer-Encoding", "chunked"}}, 411,
       "Content length is required for this request"},
      {"name not a string", "POST", "/users-api/users", R"({"name":5})", {}, 422, "name: "},
      {"not json", "POST", "/users-api/users", "not json", {}, 400, "JSON parsing error: "},
      {"valid", "POST", "/users-api/users", R"({"name":"ann"})", {}, 200, ""},
      {"other method", "PUT", "/users-api/users", "not json", {}, 200, ""},
  };
  for (const auto& c : cases) {
    auto response = Send(host.url() + c.path, c.method, c.body, c.headers);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    Json answer = Answer(response);
    if (c.error.empty()) {
      EXPECT_EQ(answer["body"], c.body) << c.name;  // the upstream got the body whole
    } else {
      // The default turns a missing error field into an empty message, which fails the prefix
      // check below instead of throwing.
      std::string message = answer.value("error", "");
      EXPECT_TRUE(message.starts_with(c.error)) << c.name << ": " << message;
    }
  }
  // One message, naming the field.
  auto refused = Answer(Send(host.url() + "/users-api/users", "POST", R"({"name":5})"));
  // get throws if the answer has no error text, so a missing message can't pass as one without a
  // semicolon.
  EXPECT_EQ(refused["error"].get<std::string>().find(';'), std::string::npos);
}

// Separates bodies the decoder refuses (400) from those it reads but the schema refuses (422),
// then sends a good request to the same node to show that it survived them all.
TEST_F(ShapingHost, BodiesThatAreNotJson) {
  // The type of name is left open, which is why the closing request with {"name":1} is accepted.
  Json schema = {{"type", "object"}, {"required", {"name"}}};
  WriteApi("users.json", "users", "/u/",
           Paths({{"validate_json",
                   {{{"path", "/users"}, {"method", "POST"}, {"schema", schema}}}}}));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The brackets of the deep case are balanced, 5000 open and 5000 closed, so nesting is its only
  // fault. The number 5 and the lone string are complete JSON texts and therefore get as far as
  // the schema.
  struct Case {
    std::string name, body;
    int status;
  } cases[] = {
      {"empty", "", 400},
      {"cut short", R"({"name":)", 400},
      {"bare word", "nul", 400},
      {"not UTF-8 outside a string", "\xff\xfe", 400},
      {"nested past the decoder's depth", std::string(5000, '[') + std::string(5000, ']'), 400},
      {"a number where an object is wanted", "5", 422},
      {"a lone string", R"("name")", 422},
      {"control character in a string", "{\"name\":\"a\x01\"}", 400},
  };
  for (const auto& c : cases) {
    auto response = Send(host.url() + "/u/users", "POST", c.body);
    // A non-fatal check, so one wrong status does not hide the results of the remaining bodies.
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
  }
  // Still serving.
  EXPECT_EQ(Send(host.url() + "/u/users", "POST", R"({"name":1})").status, 200);
}

// One API carries a rule for each kind of replacement, each under a path of its own. The secret's
// environment variable is set before the node is started, so that the node finds it in the
// environment it begins with.
TEST_F(ShapingHost, UrlRewritesSeenByTheUpstream) {
  ::setenv("ORV_SECRET_SHARD", "shard-9", 1);
  // The pattern is matched with the listen path still in front, hence the /rw in each one. Without
  // triggers the rule always rewrites to its own rewrite_to.
  auto rule = [](const std::string& path, const std::string& pattern, const std::string& to,
                 Json triggers = Json::array()) {
    return Json{{"path", path}, {"method", "GET"}, {"match_pattern", pattern},
                {"rewrite_to", to}, {"triggers", triggers}};
  };
  // The trigger's variable gives the header's first group, while $1 still means the group of the
  // URL pattern. For X-Device "phone-7" and /rw/trig/abc that makes /device/phone/abc, not a path
  // with 7 in it. The option names the header in lower case, the variable in its canonical form.
  Json device_trigger = {{"on", "any"},
                         {"options", {{"header_matches", {{"x-device", {{"match_rx", "^(\\w+)-(\\d+)$"}}}}}}},
                         {"rewrite_to", "/device/$orv_context.trigger-0-X-Device-0-0/$1"}};
  // Both conditions must hold. A phone with beta=no falls back to the rule's own target,
  // /plain/abc.
  Json all_trigger = {{"on", "all"},
                      {"options",
                       {{"header_matches", {{"x-device", {{"match_rx", "phone"}}}}},
                        {"query_val_matches", {{"beta", {{"match_rx", "^yes$"}}}}}}},
                      {"rewrite_to", "/beta-phone/$1"}};
  Json rewrites = Json::array({
      rule("/groups/{id}", "/rw/groups/(\\w+)", "/g/$1/${1}0/$1x"),
      rule("/env/{id}", "/rw/env/(\\w+)", "/e/$secret_env.shard/$1"),
      rule("/ctx/{id}", "/rw/ctx/(\\w+)", "/c/$1?who=$orv_context.headers_X_Who"),
      rule("/meta/{id}", "/rw/meta/(\\w+)", "/m/$1/[$orv_meta.tier]"),
      rule("/trig/{id}", "/rw/trig/(\\w+)", "/plain/$1", Json::array({device_trigger})),
      rule("/all/{id}", "/rw/all/(\\w+)", "/plain/$1", Json::array({all_trigger})),
      rule("/host/{id}", "/rw/host/(\\w+)", upstream_.url() + "/elsewhere/$1"),
      rule("/loop/{id}", "/rw/loop/(\\w+)", "orv://inner/from-loop/$1"),
  });
  WriteApi("rw.json", "rw", "/rw/",
           [&] {
             // Context variables and proxy settings belong to the API, not to its version, so they
             // are added to the result and not passed to Paths.
             Json api = Paths({{"url_rewrites", rewrites}});
             api["enable_context_vars"] = true;
             // The listen path is stripped, so the /rw at the front of the expected targets is the
             // target URL's own path. The "another host" case, which leaves that target, has none.
             api["proxy"] = {{"strip_listen_path", true}};
             return api;
           }());
  WriteApi("inner.json", "inner", "/inner/", {{"proxy", {{"strip_listen_path", true}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The context value "a b&c=d" must arrive as a+b%26c%3Dd; unescaped, its & and = would add a
  // parameter to the query. Without a session the meta variable becomes empty text, which the
  // brackets make visible.
  struct Case {
    std::string name, path;
    std::vector<platform::curl::Header> headers;
    std::string target;  // what the upstream was asked for
  } cases[] = {
      {"$1, ${1} and $1x", "/rw/groups/abc", {}, "/rw/g/abc/abc0/abcx"},
      {"environment secret", "/rw/env/abc", {}, "/rw/e/shard-9/abc"},
      {"context variable, escaped", "/rw/ctx/abc", {{"X-Who", "a b&c=d"}}, "/rw/c/abc?who=a+b%26c%3Dd"},
      {"meta without a session", "/rw/meta/abc", {}, "/rw/m/abc/[]"},
      {"any trigger", "/rw/trig/abc", {{"X-Device", "phone-7"}}, "/rw/device/phone/abc"},
      {"any trigger missing", "/rw/trig/abc", {{"X-Device", "nothing"}}, "/rw/plain/abc"},
      {"all trigger, both", "/rw/all/abc?beta=yes", {{"X-Device", "phone"}}, "/rw/beta-phone/abc"},
      {"all trigger, one", "/rw/all/abc?beta=no", {{"X-Device", "phone"}}, "/rw/plain/abc"},
      {"another host", "/rw/host/abc", {}, "/elsewhere/abc"},
      {"loop to another API", "/rw/loop/abc", {}, "/inner/from-loop/abc"},
  };
  for (const auto& c : cases) {
    auto response = Send(host.url() + c.path, "GET", "", c.headers);
    // Fatal, because without a 200 there is no upstream record whose target could be compared.
    ASSERT_EQ(response.status, 200) << c.name << ": " << response.body;
    EXPECT_EQ(Answer(response)["target"], c.target) << c.name;
  }
  ::unsetenv("ORV_SECRET_SHARD");
}

// Covers loops that never end, with the default limit and with one from the loop URL, a loop that
// changes the method, and a loop to an API that does not exist.
TEST_F(ShapingHost, RewriteLoopsWithinTheGateway) {
  auto rule = [](const std::string& path, const std::string& to) {
    return Json{{"path", path}, {"method", "GET"}, {"match_pattern", "^/loops" + path},
                {"rewrite_to", to}};
  };
  Json rewrites = Json::array({
      rule("/again", "orv://self/loops/again"),
      rule("/twice", "orv://self/loops/twice?loop_limit=2"),
      rule("/delete", "orv://inner/removed?method=DELETE&loop_limit=3"),
      rule("/nowhere", "orv://nowhere/x"),
  });
  // The listen path is not stripped here, so /loops/other, which no rule matches, reaches the
  // upstream as /loops/loops/other: the target's path and then the request's.
  WriteApi("loops.json", "loops", "/loops/", Paths({{"url_rewrites", rewrites}}));
  WriteApi("inner.json", "inner", "/inner/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Refused cases leave method and target empty, since the request never reaches the upstream. In
  // the delete case the method comes from the loop URL, while its own options do not show up in
  // the query, only keep=1.
  struct Case {
    std::string path;
    int status;
    std::string error;   // the refusal's message
    std::string method;  // else what the upstream saw
    std::string target;
  } cases[] = {
      {"/loops/again", 500, "Loop level too deep. Found more than 5 loops in single request"},
      {"/loops/twice", 500, "Loop level too deep. Found more than 2 loops in single request"},
      // The loop URL's options are read; the request goes on with the query it came with.
      {"/loops/delete?keep=1", 200, "", "DELETE", "/inner/removed?keep=1"},
      {"/loops/nowhere", 500, "Can't detect loop target"},
      {"/loops/other", 200, "", "GET", "/loops/loops/other"},
  };
  for (const auto& c : cases) {
    auto response = Get(host.url() + c.path);
    ASSERT_EQ(response.status, c.status) << c.path << ": " << response.body;
    Json answer = Answer(response);
    // The two kinds of answer have different fields: an error message from the gateway, or the
    // method and target from the echo.
    if (c.status != 200) {
      EXPECT_EQ(answer.value("error", ""), c.error) << c.path;
    } else {
      EXPECT_EQ(answer["method"], c.method) << c.path;
      EXPECT_EQ(answer["target"], c.target) << c.path;
    }
  }
}

// Global header rules act on every path of the version; /h adds a path rule on top, and /m and
// /bad change the method.
TEST_F(ShapingHost, HeaderAndMethodTransformsSeenByTheUpstream) {
  WriteApi("t.json", "t", "/t/",
           Paths({{"transform_headers",
                   {{{"path", "/h"}, {"method", "POST"}, {"delete_headers", {"X-Global"}},
                     {"add_headers", {{"X-Path", "p"}}}}}},
                  {"method_transforms",
                   {{{"path", "/m"}, {"method", "POST"}, {"to_method", "put"}},
                    {{"path", "/bad"}, {"method", "POST"}, {"to_method", "HEAD"}}}}},
                 {{"global_headers", {{"X-Global", "g"}}}, {"global_headers_remove", {"X-Remove"}}}));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // X-Remove must vanish and X-Keep must survive, which shows that only the named header is taken
  // off.
  std::vector<platform::curl::Header> sent = {{"X-Remove", "r"}, {"X-Keep", "k"}};

  // The path /x has no rule of its own, so this request shows the global rules alone.
  auto plain = Answer(Send(host.url() + "/t/x", "POST", "body", sent));
  EXPECT_EQ(plain["headers"].value("X-Global", ""), "g");
  EXPECT_FALSE(plain["headers"].contains("X-Remove"));
  EXPECT_EQ(plain["headers"].value("X-Keep", ""), "k");
  EXPECT_EQ(plain["method"], "POST");

  auto path_rule = Answer(Send(host.url() + "/t/h", "POST", "body", sent));
  // The client never sent X-Global; the global rule adds it. Its absence here shows that the
  // path's deletion runs after the global addition.
  EXPECT_FALSE(path_rule["headers"].contains("X-Global"));
  EXPECT_EQ(path_rule["headers"].value("X-Path", ""), "p");

  // The rule says "put" in lower case, and the upstream must still see PUT, with the body
  // untouched.
  auto method = Send(host.url() + "/t/m", "POST", "body");
  ASSERT_EQ(method.status, 200) << method.body;
  EXPECT_EQ(Answer(method)["method"], "PUT");
  EXPECT_EQ(Answer(method)["body"], "body");

  // A transform to HEAD is answered by the gateway itself with 405, so the body holds an error
  // message and not an echo.
  auto refused = Send(host.url() + "/t/bad", "POST", "body");
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(Answer(refused).value("error", ""), "Method not allowed");
}

// Templates rewrite the request body before it goes upstream. Input that can't be parsed goes on
// unchanged with status 200, unlike in the validation tests, where it is refused.
TEST_F(ShapingHost, BodyTemplatesSeenByTheUpstream) {
  // The blob mode carries the template in the definition itself, encoded as Base64, so no template
  // file is needed.
  auto rule = [](const std::string& path, const std::string& input, const std::string& source) {
    return Json{{"path", path},
                {"method", "POST"},
                {"template_data",
                 {{"input_type", input},
                  {"template_mode", "blob"},
                  {"template_source", base64::StdEncode(source)}}}};
  };
  // XML attributes appear under a name with a leading hyphen. Template field syntax can't spell
  // "-id", so it takes index, while the child element is reached as .order.item.
  WriteApi("b.json", "b", "/b/",
           Paths({{"transform",
                   {rule("/json", "json", R"({"who":"{{.name}}","n":{{len .items}}})"),
                    rule("/xml", "xml", R"(id={{index .order "-id"}} item={{.order.item}})")}}}));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // An empty want does not mean an empty body; it marks the entity case, where only the absence of
  // file content is checked. In the ISO-8859-1 case the single byte e9 must come out as the
  // two-byte UTF-8 form of the same letter.
  struct Case {
    std::string name, path, body, want;
    std::vector<platform::curl::Header> headers;
  } cases[] = {
      {"json", "/b/json", R"({"name":"ann","items":[1,2,3]})", R"({"who":"ann","n":3})", {}},
      {"json, chunked", "/b/json", R"({"name":"bo","items":[]})", R"({"who":"bo","n":0})",
       {{"Transfer-Encoding", "chunked"}}},
      {"xml", "/b/xml", R"(<order id="7"><item>pen</item></order>)", "id=7 item=pen", {}},
      {"xml declared ISO-8859-1", "/b/xml",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><order id=\"\xe9\"><item>caf\xe9</item></order>",
       "id=\u00e9 item=caf\u00e9", {}},
      {"not json", "/b/json", "{oops", "{oops", {}},
      {"not xml", "/b/xml", "<a><b></a>", "<a><b></a>", {}},
      {"xml with an external entity",
       "/b/xml",
       R"(<?xml version="1.0"?><!DOCTYPE o [<!ENTITY x SYSTEM "file:///etc/passwd">]><order id="1"><item>&x;</item></order>)",
       "", {}},
  };
  for (const auto& c : cases) {
    auto response = Send(host.url() + c.path, "POST", c.body, c.headers);
    ASSERT_EQ(response.status, 200) << c.name << ": " << response.body;
    Json answer = Answer(response);
    std::string body = answer["body"];
    if (c.want.empty()) {
      EXPECT_EQ(body.find("root:"), std::string::npos) << c.name;  // nothing read from files
    } else {
      EXPECT_EQ(body, c.want) << c.name;
    }
    // The length must be that of the new body: the first case shrinks from 30 bytes to 19. It is
    // checked for the chunked request too, which therefore has to reach the upstream with a
    // Content-Length, and for bodies passed on unchanged.
    EXPECT_EQ(answer["headers"].value("Content-Length", ""), std::to_string(body.size())) << c.name;
  }
}

}  // namespace
}  // namespace orv::test_support
