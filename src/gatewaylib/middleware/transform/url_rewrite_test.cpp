/*
 * Covers the variables that rewrite targets may hold and the rewrite step that uses them. The
 * variable tests call the value conversion and the replacement directly, with sources built by
 * hand. The rewrite tests build an API from rules, run the step and read the stored target from
 * the context, since the request's own URL must not change. Vault and Consul are played by local
 * HTTP stubs, which also lets a test prove that no lookup was made.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/transform/url_rewrite.hpp"
#include "gatewaylib/middleware/variables.hpp"
#include "gatewaylib/storage/kv/secret_reference.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

using namespace test_support;

// In lists, an empty first entry leaves no comma behind while one in the middle does: ["", "a",
// "b"] gives "a,b" and ["a", "", "b"] gives "a,,b". The list that starts with a number has its
// text escaped, "a b" as "a+b", and its trailing boolean and empty string add nothing. An object
// gives text when its members are lists of strings; booleans, null and an object holding a number
// give none.
TEST(Variables, ValuesAsText) {
  struct Case {
    Json value;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {42, "42"},
      {-7, "-7"},
      {3.14159265358979, "3.1415927"},
      {0.1, "0.1"},
      {1e10, "10000000000"},
      {Json::array({"", "a", "b"}), "a,b"},
      {Json::array({"a", "", "b"}), "a,,b"},
      {Json::array({1, "a b", true, ""}), "1,a+b"},
      {Json({{"a", {"1", "2"}}, {"b", {"x"}}}), "a:1,2;b:x"},
      {true, ""},
      {nullptr, ""},
      {Json({{"a", 1}}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ValToStr(c.value), c.text) << c.value.dump();
}

// Secrets go in as they are even with escaping on, as "s3cr/et" and "pw&1" show, while context
// values are escaped. The environment variable is set in upper case behind a prefix and named in
// lower case in the template. "$orv_context.ab" must not be taken for "$orv_context.a" followed by
// "b", which is why both keys exist.
TEST(Variables, FamiliesAndEscaping) {
  ::setenv("ORV_SECRET_TOKEN_A", "s3cr/et", 1);
  config::Config conf;
  conf.Secrets = {{"db", "pw&1"}};
  std::map<std::string, Json> context = {
      {"a", "a b&c"}, {"ab", "long"}, {"url", "http://x.test/?q=1"}, {"tricky", "$orv_context.a"}};
  Json meta = {{"tier", "gold"}, {"pi", 3.14159265358979}};
  VariableSources with_session{&conf, &context, &meta};
  // A null meta pointer stands for a request without a session; its meta variables become empty
  // and the text around them stays.
  VariableSources without_session{&conf, &context, nullptr};
  struct Case {
    std::string text;
    bool escape;
    const VariableSources* sources;
    std::string out;
  } cases[] = {
      {"/x/$secret_env.token_a/y", true, &with_session, "/x/s3cr/et/y"},
      {"$secret_conf.db", true, &with_session, "pw&1"},
      {"$secret_conf.missing|$secret_env.missing|$secret_vault.a/b|$secret_consul.c", true,
       &with_session, "|||"},
      {"/$orv_context.a", true, &with_session, "/a+b%26c"},
      {"/$orv_context.a", false, &with_session, "/a b&c"},
      {"$orv_context.ab/$orv_context.a", false, &with_session, "long/a b&c"},
      // A value from the request is escaped even when it looks like a URL.
      {"/r?to=$orv_context.url", true, &with_session, "/r?to=http%3A%2F%2Fx.test%2F%3Fq%3D1"},
      // What a variable puts in is not read again.
      {"$orv_context.tricky", false, &with_session, "$orv_context.a"},
      {"$orv_meta.tier/$orv_meta.pi", true, &with_session, "gold/3.1415927"},
      {"[$orv_meta.tier]", true, &without_session, "[]"},
      {"$ $orv_context. $1 $other.x", true, &with_session, "$ $orv_context. $1 $other.x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceOrvVariables(c.text, *c.sources, c.escape), c.out) << c.text;
  }
  ::unsetenv("ORV_SECRET_TOKEN_A");
}

// The path pattern takes in every path, so what a row tests is the match pattern and the triggers,
// not the choice of the path rule.
Json Rule(const std::string& pattern, const std::string& to, std::vector<Json> triggers = {}) {
  Json list = Json::array();
  for (auto& trigger : triggers) list.push_back(std::move(trigger));
  return {{"path", "/{rest:.*}"}, {"method", "GET"}, {"match_pattern", pattern},
          {"rewrite_to", to}, {"triggers", list}};
}

Json Trigger(const std::string& on, const Json& options, const std::string& to) {
  return {{"on", on}, {"options", options}, {"rewrite_to", to}};
}

// The early rows fix how groups are numbered, braced, missing or next to other digits; the later
// ones fix which trigger wins. Two "any" triggers that both fire give the first target, two "all"
// triggers the last. The row with one header sent twice shows that matching values are counted,
// not entries: "a1" and "b2" both match "\d", which makes 2 for a group of two, though "x-b" was
// never sent.
TEST(URLRewrite, TargetsOfRules) {
  // Matches "phone-7" with groups "phone" and "7", which the rows read back under
  // "trigger-0-X-Device-0-0" and "-0-1".
  Json device = {{"x-device", {{"match_rx", "(\\w+)-(\\d+)"}}}};
  // The anchors make "no" a miss while the parameter is still present, so the "all" rows differ in
  // the query's value alone.
  Json beta_query = {{"beta", {{"match_rx", "^yes$"}}}};
  struct Case {
    std::string name;
    Json rule;
    std::string target;  // the request
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> want;  // nullopt: no target stored
    bool retain_host = false;
  } cases[] = {
      {"groups", Rule("/api/(\\w+)/(\\d+)", "/x/$1/$2"), "/api/users/42", {}, "", "/x/users/42"},
      {"braced group", Rule("/api/(\\w+)/(\\d+)", "/x/${1}0/${2}"), "/api/users/42", {}, "",
       "/x/users0/42"},
      {"group then letters", Rule("/api/(\\w+)/(\\d+)", "/x/$1x"), "/api/users/42", {}, "",
       "/x/usersx"},
      {"$1 before $10", Rule("/api/(\\w+)/(\\d+)", "/$1/$10"), "/api/users/42", {}, "",
       "/users/users0"},
      {"missing group", Rule("/api/(\\w+)", "/x/$1/$3"), "/api/users", {}, "", "/x/users/"},
      {"first match only", Rule("/(\\w+)", "/$1"), "/api/users", {}, "", "/api"},
      {"query is part of the URL", Rule("id=(\\d+)", "/by-id/$1"), "/api/x?id=7", {}, "",
       "/by-id/7"},
      {"no match keeps the URL", Rule("^/nothing", "/x"), "/api/a?b=1", {}, "", "/api/a?b=1"},
      {"another host", Rule("/api/(.*)", "http://other.test:81/$1"), "/api/p", {}, "",
       "http://other.test:81/p", true},
      {"loop host named", Rule("/api/(.*)", "orv://Orders API/$1"), "/api/p", {}, "",
       "orv://Orders-API/p"},
      {"text from the URL is no variable", Rule("/api/(.*)", "/r/$1"),
       "/api/$secret_env.token_b", {}, "", "/r/$secret_env.token_b"},
      {"unparsable target", Rule("/api/(.*)", "/r/\x01"), "/api/p", {}, "", std::nullopt},
      {"any trigger, header", Rule("/api/(\\w+)", "/default/$1",
                                   {Trigger("any", {{"header_matches", device}}, "/dev/$1")}),
       "/api/p", {{"X-Device", "phone-7"}}, "", "/dev/p"},
      {"trigger match as a variable",
       Rule("/api/(\\w+)", "/d",
            {Trigger("any", {{"header_matches", device}},
                     "/dev/$orv_context.trigger-0-X-Device-0-0/$orv_context.trigger-0-X-Device-0-1")}),
       "/api/p", {{"X-Device", "phone-7"}}, "", "/dev/phone/7"},
      {"all trigger, one group of two misses",
       Rule("/api/(\\w+)", "/default",
            {Trigger("all", {{"header_matches", device}, {"query_val_matches", beta_query}},
                     "/both")}),
       "/api/p?beta=no", {{"X-Device", "phone-7"}}, "", "/default"},
      {"all trigger, both groups",
       Rule("/api/(\\w+)", "/default",
            {Trigger("all", {{"header_matches", device}, {"query_val_matches", beta_query}},
                     "/both")}),
       "/api/p?beta=yes", {{"X-Device", "phone-7"}}, "", "/both"},
      {"any trigger wins over a later one",
       Rule("/api/(\\w+)", "/default",
            {Trigger("any", {{"query_val_matches", beta_query}}, "/first"),
             Trigger("any", {{"header_matches", device}}, "/second")}),
       "/api/p?beta=yes", {{"X-Device", "phone-7"}}, "", "/first"},
      {"last all trigger wins",
       Rule("/api/(\\w+)", "/default",
            {Trigger("all", {{"query_val_matches", beta_query}}, "/first"),
             Trigger("all", {{"header_matches", device}}, "/second")}),
       "/api/p?beta=yes", {{"X-Device", "phone-7"}}, "", "/second"},
      {"one header, two values, two entries",
       Rule("/api/(\\w+)", "/default",
            {Trigger("all", {{"header_matches", {{"x-a", {{"match_rx", "\\d"}}}, {"x-b", {{"match_rx", "zzz"}}}}}},
                     "/digits/$orv_context.trigger-0-X-A-0/$orv_context.trigger-0-X-A-1")}),
       "/api/p", {{"X-A", "a1"}, {"X-A", "b2"}}, "", "/digits/1/2"},
      {"path part", Rule("/api/(\\w+)", "/default",
                         {Trigger("any", {{"path_part_matches", {{"seg", {{"match_rx", "^v(\\d)$"}}}}}},
                                  "/version/$orv_context.trigger-0-seg-0-0")}),
       "/api/v2/x", {}, "", "/version/2"},
      {"reverse matcher that does not match",
       Rule("/api/(\\w+)", "/default",
            {Trigger("any", {{"query_val_matches", {{"beta", {{"match_rx", "yes"}, {"reverse", true}}}}}},
                     "/not-beta")}),
       "/api/p?beta=no", {}, "", "/not-beta"},
      {"payload", Rule("/api/(\\w+)", "/default",
                       {Trigger("any", {{"payload_matches", {{"match_rx", "kind=(\\w+)"}}}},
                                "/kind/$orv_context.trigger-0-payload-0-0")}),
       "/api/p", {}, "a kind=fruit b", "/kind/fruit"},
      {"session meta counted without a session",
       Rule("/api/(\\w+)", "/default",
            {Trigger("all", {{"session_meta_matches", {{"tier", {{"match_rx", "gold"}}}}}}, "/gold")}),
       "/api/p", {}, "", "/default"},
  };
  for (const auto& c : cases) {
    auto api = ApiWith({{"url_rewrites", Json::array({c.rule})}});
    // Each row gets its own step, because the rules are compiled from the API when the step is
    // built.
    URLRewriteMiddleware step(*api->spec);
    platform::http::Headers headers;
    for (const auto& [name, value] : c.headers) headers.Add(name, value);
    auto request = MakeRequest("GET", c.target, headers, c.body);
    auto run = RunStep(step, *api, request);
    ASSERT_EQ(CaseCode(run.outcome), 200) << c.name << ": " << run.outcome.error.value_or("");
    const std::string* target = run.context.ctxGetURLRewriteTarget();
    // A null pointer becomes nullopt, so a target that was not stored cannot be mistaken for one
    // that is an empty string. The row with a control character in its target depends on this: the
    // step still answers 200 but stores nothing.
    EXPECT_EQ(target ? std::optional<std::string>(*target) : std::nullopt, c.want) << c.name;
    EXPECT_EQ(run.context.retain_host, c.retain_host) << c.name;
    EXPECT_EQ(request.target, c.target) << c.name;  // the request's own URL is left alone
    // The original URL is kept for every row, also where the pattern does not match or the target
    // cannot be parsed.
    ASSERT_NE(run.context.ctxGetOrigRequestURL(), nullptr) << c.name;
  }
}

// The first run stands for the I/O thread and must give up before any lookup; the second may wait
// and gets the values.
TEST(URLRewrite, VaultAndConsulValuesAreReadOffTheIOThread) {
  storage::kv::ForgetStores();  // the stores of an earlier test in this process point elsewhere
  // Paths not registered on a stub answer 404, which is how the two "none" names in the rule come
  // to have no value.
  HttpStub vault({.status = 404, .body = "{}"});
  vault.On("GET", "/v1/m/data/db", {.body = R"({"data":{"data":{"pass":"p&w"}}})"});
  HttpStub consul({.status = 404, .body = ""});
  // Consul's API carries values in base64, so the stub's value is encoded while the expected
  // target holds plain text.
  consul.On("GET", "/v1/kv/app/key", {.body = R"([{"Key":"app/key","Value":"Y3Y="}])"});
  config::SetGlobal([&](config::Config& c) {
    c.KV.Vault = {.Address = vault.url(), .Token = "t"};
    c.KV.Consul.Address = "127.0.0.1:" + std::to_string(consul.port());
  });
  // The target mixes a value that exists and one that does not from each store, so one run shows
  // both results for both.
  auto api = ApiWith({{"url_rewrites",
                       Json::array({Rule("/api/(\\w+)",
                                         "/v?a=$secret_vault.m/db.pass&b=$secret_consul.app/key"
                                         "&c=$secret_consul.none&d=$secret_vault.m/none.x")})}});
  URLRewriteMiddleware step(*api->spec);
  auto request = MakeRequest("GET", "/api/p");
  auto on_io_thread = RunStep(step, *api, request, /*may_block=*/false);
  EXPECT_EQ(on_io_thread.outcome.flow, Flow::kWouldBlock);
  // The step must answer WouldBlock from what it learnt when the rule was compiled, without asking
  // either store first.
  EXPECT_EQ(vault.Requests().size() + consul.Requests().size(), 0u);
  auto run = RunStep(step, *api, request);
  ASSERT_EQ(CaseCode(run.outcome), 200) << run.outcome.error.value_or("");
  ASSERT_NE(run.context.ctxGetURLRewriteTarget(), nullptr);
  // Secret values go in as they are; missing ones leave nothing.
  EXPECT_EQ(*run.context.ctxGetURLRewriteTarget(), "/v?a=p&w&b=cv&c=&d=");
}

// Here the session has the wanted tier, so the "all" trigger fires. In the expected "/gold/gold"
// the first part is text of the template and the second is the value of "$orv_meta.tier".
TEST(URLRewrite, SessionMetaAndBadPattern) {
  auto api = ApiWith({{"url_rewrites",
                       Json::array({Rule("/api/(\\w+)", "/default",
                             {Trigger("all", {{"session_meta_matches", {{"tier", {{"match_rx", "gold"}}}}}},
                                      "/gold/$orv_meta.tier")})})}});
  URLRewriteMiddleware step(*api->spec);
  auto session = std::make_shared<user::SessionState>();
  session->MetaData = {{"tier", "gold"}};
  ctx::RequestContext context;
  // The session is put into the context by hand before the run, since the step only reads it.
  ASSERT_TRUE(context.SetSession(session, "token", false));
  auto request = MakeRequest("GET", "/api/p");
  ASSERT_EQ(CaseCode(RunStepIn(step, *api, request, context)), 200);
  EXPECT_EQ(*context.ctxGetURLRewriteTarget(), "/gold/gold");

  auto bad = ApiWith({{"url_rewrites", Json::array({Rule("/api/(", "/x")})}});
  // Building the step succeeds in spite of the unclosed group; the error comes up when a request
  // reaches the rule, as a 500 that names the pattern.
  URLRewriteMiddleware bad_step(*bad->spec);
  auto other = MakeRequest("GET", "/api/p");
  auto run = RunStep(bad_step, *bad, other);
  EXPECT_EQ(CaseCode(run.outcome), 500);
  EXPECT_EQ(run.outcome.error.value_or(""), "URLRewrite regexp error /api/(");
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::transform
