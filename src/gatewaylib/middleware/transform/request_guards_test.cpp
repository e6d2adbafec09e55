/*
 * Runs the size limit, context variable, endpoint tracking and StripAuth steps one at a time
 * against small API definitions. Each test builds an API with ApiWith and a request with
 * MakeRequest, and passes both to RunStep. It then checks the outcome, the context the step filled
 * or the request it changed. ParseSizeText is tested directly, without a request.
 */
#include <gtest/gtest.h>

#include "gatewaylib/middleware/transform/context_vars.hpp"
#include "gatewaylib/middleware/transform/size_limit.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "gatewaylib/middleware/transform/strip_auth.hpp"
#include "gatewaylib/middleware/transform/track_endpoint.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

using namespace test_support;

// The prefix picks the base: "0x" or "0X" is hexadecimal, another leading "0" is octal, and the
// rest is decimal. So "010" is 8, while "09" has no value because 9 is not an octal digit. The
// last two rows are the largest 64-bit value and the one after it, which must be refused and not
// wrap.
TEST(SizeText, BaseByPrefix) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  } cases[] = {{"20", 20},       {"0x10", 16},   {"0X1f", 31}, {"010", 8}, {"0", 0},
               {"-5", -5},       {"+7", 7},      {"", {}},     {"1a", {}}, {"09", {}},
               {"0x", {}},       {"--1", {}},    {"+-1", {}},  {" 1", {}},
               {"9223372036854775807", INT64_MAX}, {"9223372036854775808", {}}};
  // Whole optionals are compared, so a refused text must give no value; a zero would fail the row.
  for (const auto& c : cases) EXPECT_EQ(ParseSizeText(c.text), c.value) << c.text;
}

// The limits are inclusive: a length of 10 passes the global limit of 10, and 5 passes the path's
// limit of 5. A length of 6 on "/api/upload" is within the global limit, so only the path rule can
// refuse it.
TEST(RequestSizeLimit, GlobalThenPathLimit) {
  auto api = ApiWith({{"size_limits", {{{"path", "/upload"}, {"method", "POST"}, {"size_limit", 5}}}}},
                     {{"global_size_limit", 10}});
  RequestSizeLimitMiddleware step;
  struct Case {
    std::string path;
    std::optional<std::string> length;
    int code;
    std::string error;
  } cases[] = {
      {"/api/other", "10", 200, ""},
      {"/api/other", "20", 400, "Request is too large"},
      {"/api/other", "0x10", 400, "Request is too large"},  // 16 bytes
      {"/api/other", "010", 200, ""},                       // 8 bytes
      {"/api/other", std::nullopt, 411, "Content length is required for this request"},
      {"/api/other", "ten", 400, "content length is not a valid Integer"},
      {"/api/upload", "6", 400, "Request is too large"},
      {"/api/upload", "5", 200, ""},
      // Past the global limit: the global verdict, though the path's limit refuses too.
      {"/api/upload", "11", 400, "Request is too large"},
  };
  for (const auto& c : cases) {
    platform::http::Headers headers;
    // A row without a length sends no Content-Length field at all, which is the case answered with
    // 411 and differs from a malformed one.
    if (c.length) headers.Add("Content-Length", *c.length);
    auto request = MakeRequest("POST", c.path, headers);
    auto run = RunStep(step, *api, request);
    EXPECT_EQ(CaseCode(run.outcome), c.code) << c.path << " " << c.length.value_or("none");
    // An outcome without an error is read as the empty text, which is what the passing rows
    // expect.
    EXPECT_EQ(run.outcome.error.value_or(""), c.error) << c.path;
  }
  // A GET without Content-Length reaching a limit is refused too.
  auto get = MakeRequest("GET", "/api/other");
  // The path rule is for POST on "/upload", so only the global limit applies to this request.
  EXPECT_EQ(CaseCode(RunStep(step, *api, get).outcome), 411);
}

// Header names are sent in mixed case to show that the keys use the canonical form, with "-"
// turned into "_" in the flat ones: "x-api-key" is found as "headers_X_Api_Key".
TEST(ContextVars, MapOfTheRequest) {
  platform::http::Headers headers;
  headers.Add("Host", "gw.test");
  headers.Add("x-api-key", "k1");
  headers.Add("X-Multi", "one");
  headers.Add("x-multi", "two");
  headers.Add("Cookie", "sess-id=s1; theme=dark");
  headers.Add("Content-Type", "application/x-www-form-urlencoded");
  auto request = MakeRequest("POST", "/api/a/b?q=1&q=2", headers, "f=x+y");
  auto api = ApiWith(Json::object(), Json::object(), {{"enable_context_vars", true}});
  MiddlewareContextVars step;
  auto run = RunStep(step, *api, request);
  // Stops the test here on failure, since the lookups below need a filled map.
  ASSERT_EQ(CaseCode(run.outcome), 200);
  const auto& data = run.context.Data();
  EXPECT_EQ(data.at("headers_X_Api_Key"), "k1");
  // The flat key holds just the first of the repeated values, while the "headers" map below keeps
  // both in order.
  EXPECT_EQ(data.at("headers_X_Multi"), "one");
  EXPECT_EQ(data.at("headers").at("X-Multi"), Json::array({"one", "two"}));
  EXPECT_EQ(data.at("headers_Host"), "gw.test");
  // Cookie names get the same change as header names: "sess-id" becomes "sess_id".
  EXPECT_EQ(data.at("cookies_sess_id"), "s1");
  EXPECT_EQ(data.at("cookies_theme"), "dark");
  // The query is not part of the path.
  EXPECT_EQ(data.at("path"), "/api/a/b");
  EXPECT_EQ(data.at("path_parts"), Json::array({"", "api", "a", "b"}));
  EXPECT_EQ(data.at("remote_addr"), "10.0.0.7");
  // Query and form body are merged by name: "f=x+y" decodes to "x y", and the repeated "q" keeps
  // both values in order.
  EXPECT_EQ(data.at("request_data"), Json({{"f", {"x y"}}, {"q", {"1", "2"}}}));
  // The id is new for each request, so its length is checked and not its text.
  EXPECT_EQ(data.at("request_id").get<std::string>().size(), 36u);
}

// The tracked path is the one written in the rule, "/orders", and not the request's "/api/orders".
TEST(TrackEndpoint, MarksByPathRule) {
  auto api = ApiWith({{"track_endpoints", {{{"path", "/orders"}, {"method", "GET"}}}},
                      {"do_not_track_endpoints", {{{"path", "/health"}, {"method", "GET"}}}}});
  TrackEndpointMiddleware step;
  auto tracked = MakeRequest("GET", "/api/orders");
  auto run = RunStep(step, *api, tracked);
  EXPECT_EQ(run.context.tracked_path, "/orders");
  EXPECT_FALSE(run.context.do_not_track);
  auto untracked = MakeRequest("GET", "/api/health");
  // The second result replaces the first, so the empty tracked path below belongs to this request.
  run = RunStep(step, *api, untracked);
  EXPECT_EQ(run.context.tracked_path, "");
  EXPECT_TRUE(run.context.do_not_track);
}

// Each row puts the credential in the header and may add it as a cookie or query parameter.
// Without a configured cookie name the header's name is used, so with "X-Key" a cookie called
// "Authorization" stays. Two Cookie fields remain two, and a field left with no cookies
// disappears. Removing a parameter also writes the query again in name order: "b=2&key=x&a=1"
// becomes "a=1&b=2".
TEST(StripAuth, CredentialHeaderCookieAndParameter) {
  struct Case {
    std::string name;
    Json auth;
    std::string target;
    std::vector<std::string> cookies;  // Cookie fields sent
    std::string want_target;
    std::vector<std::string> want_cookies;
  } cases[] = {
      {"cookie first", Json::object(), "/api/x", {"Authorization=k; a=1; b=2"}, "/api/x",
       {"a=1; b=2"}},
      {"cookie in the middle", Json::object(), "/api/x", {"a=1; Authorization=k; b=2"}, "/api/x",
       {"a=1; b=2"}},
      {"cookie last", Json::object(), "/api/x", {"a=1;Authorization=k"}, "/api/x", {"a=1"}},
      {"cookie alone", Json::object(), "/api/x", {"Authorization=k"}, "/api/x", {}},
      {"a cookie whose name only begins so stays", Json::object(), "/api/x",
       {"AuthorizationX=1; a=2"}, "/api/x", {"AuthorizationX=1; a=2"}},
      {"configured cookie name", {{"cookie_name", "session"}}, "/api/x",
       {"a=1; session=k", "session=j; b=2"}, "/api/x", {"a=1", "b=2"}},
      {"header name names the cookie", {{"auth_header_name", "X-Key"}}, "/api/x",
       {"X-Key=k; Authorization=z"}, "/api/x", {"Authorization=z"}},
      {"parameter", {{"use_param", true}, {"param_name", "key"}}, "/api/x?b=2&key=x&a=1",
       {}, "/api/x?a=1&b=2", {}},
      {"parameter alone", {{"use_param", true}, {"param_name", "key"}}, "/api/x?key=x", {},
       "/api/x", {}},
      {"parameter off", {{"param_name", "key"}}, "/api/x?key=x", {}, "/api/x?key=x", {}},
  };
  for (const auto& c : cases) {
    auto api = ApiWith(Json::object(), Json::object(),
                       {{"use_keyless", false}, {"strip_auth_data", true}, {"auth", c.auth}});
    platform::http::Headers headers;
    // Uses the row's header name, or "Authorization" when the row sets none, which the step must
    // then assume as well.
    std::string header = c.auth.value("auth_header_name", "Authorization");
    headers.Add(header, "k");
    for (const auto& cookie : c.cookies) headers.Add("Cookie", cookie);
    // The step changes this request in place, so the checks below read it and not the run's
    // result.
    auto request = MakeRequest("GET", c.target, headers);
    StripAuth step;
    ASSERT_EQ(CaseCode(RunStep(step, *api, request).outcome), 200) << c.name;
    EXPECT_FALSE(request.headers.Has(header)) << c.name;
    EXPECT_EQ(request.target, c.want_target) << c.name;
    std::vector<std::string> cookies;
    // Fields are compared one by one, so joining two of them into one would fail the row.
    for (auto value : request.headers.Values("Cookie")) cookies.emplace_back(value);
    EXPECT_EQ(cookies, c.want_cookies) << c.name;
  }
  // Each named authentication setting is stripped.
  auto api = ApiWith(Json::object(), Json::object(),
                     {{"use_keyless", false},
                      {"strip_auth_data", true},
                      {"auth_configs",
                       {{"authToken", {{"auth_header_name", "X-Token"}}},
                        {"jwt", {{"auth_header_name", "X-Jwt"}}}}}});
  platform::http::Headers headers;
  for (const char* name : {"X-Token", "X-Jwt", "X-Other"}) headers.Add(name, "v");
  auto request = MakeRequest("GET", "/api/x", headers);
  StripAuth step;
  RunStep(step, *api, request);
  EXPECT_FALSE(request.headers.Has("X-Token"));
  EXPECT_FALSE(request.headers.Has("X-Jwt"));
  // No setting names this header, so it must survive.
  EXPECT_TRUE(request.headers.Has("X-Other"));
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::transform
