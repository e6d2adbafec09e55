/*
 * Checks how a compiled spec answers requests: which version they get, whether expiry and the path
 * lists admit them, which feature rule applies and how the listen path is cut off. The tests
 * describe an API as JSON, compile it with SpecFromJson and pass hand-made requests to the spec,
 * mostly from tables of cases. The RequestContext carries a chosen version from one call to the
 * next, so each case that chooses a version starts with a new one.
 */
#include <gtest/gtest.h>

#include "gatewaylib/apispec/api_spec.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"

namespace orv::gatewaylib::apispec {
namespace {

using Json = record::Json;

using test_support::SpecFromJson;

// Keeps `target` consistent with path and query, adding the `?` just when there is a query.
// Headers and path parameters stay empty unless the test sets them.
platform::http::Request Request(std::string method, std::string path, std::string query = "") {
  platform::http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.raw_query = std::move(query);
  r.target = r.path + (r.raw_query.empty() ? "" : "?" + r.raw_query);
  return r;
}

// `extra` is merged over the two base keys, so a key given in both takes the value from `extra`.
Json Version(const std::string& name, const Json& extra = Json::object()) {
  Json v = {{"name", name}, {"use_extended_paths", true}};
  v.update(extra);
  return v;
}

// `location` and `key` tell where the version's name is read from; an empty `fallback` leaves the
// API without a default version.
Json Versioned(const std::string& location, const std::string& key, const std::string& fallback,
               const Json& versions) {
  return {{"api_id", "v1"},
          {"slug", "shop"},
          {"proxy", {{"listen_path", "/shop/"}}},
          {"definition", {{"location", location}, {"key", key}}},
          {"version_data",
           {{"not_versioned", false}, {"default_version", fallback}, {"versions", versions}}}};
}

TEST(Matching, ChoosesTheVersionTheRequestNames) {
  // Rules of their own for each version: a white list for "stable" alone.
  Json get = {{"GET", {{"action", "no_action"}}}};
  Json white_list = {{"white_list", {{{"path", "/x"}, {"method_actions", get}}}}};
  Json versions = {{"stable", Version("stable", {{"extended_paths", white_list}})},
                   {"beta", Version("beta")}};
  // An empty `header` sends none, and an empty `want_version` marks a refusal. The cases fix that
  // an unknown name is not replaced by the default, that a bare `/shop/` does fall back to it, and
  // that the first of two `version` parameters counts.
  struct Case {
    std::string location, fallback;
    platform::http::Request request;
    std::string header;
    std::string want_status, want_version;
    bool want_default;
  } cases[] = {
      {"header", "stable", Request("GET", "/shop/x"), "beta", "Everything OK, passing", "beta", false},
      {"header", "stable", Request("GET", "/shop/x"), "gamma",
       "This API version does not seem to exist", "", false},
      {"header", "stable", Request("GET", "/shop/x"), "", "Everything OK, passing", "stable", true},
      {"header", "", Request("GET", "/shop/x"), "", "Version information not found", "", false},
      {"url", "stable", Request("GET", "/shop/beta/items"), "", "Everything OK, passing", "beta",
       false},
      {"url", "stable", Request("GET", "/shop/"), "", "Everything OK, passing", "stable", true},
      {"url-param", "", Request("GET", "/shop/x", "version=stable&version=beta"), "",
       "Everything OK, passing", "stable", false},
  };
  for (auto& c : cases) {
    // The key is configured in lower case and sent as `X-API-Version`, so the header cases also
    // need a lookup that ignores case.
    auto spec = SpecFromJson(Versioned(c.location, c.location == "header" ? "x-api-version" : "version",
                                 c.fallback, versions));
    if (!c.header.empty()) c.request.headers.Set("X-API-Version", c.header);
    // Must be new for each case: Version would reuse a version left in the context and skip the
    // choice being tested.
    ctx::RequestContext context;
    auto choice = spec->Version(c.request, context);
    EXPECT_EQ(choice.status, c.want_status) << c.location << " " << c.request.target;
    if (!c.want_version.empty()) {
      ASSERT_NE(choice.version, nullptr);
      EXPECT_EQ(choice.version->Name, c.want_version) << c.location << " " << c.request.target;
      // Compares addresses: the result has to be the spec's own rule vector, not an equal copy.
      EXPECT_EQ(choice.rules, &spec->RxPaths.at(c.want_version)) << c.request.target;
      EXPECT_EQ(choice.white_list, c.want_version == "stable") << c.request.target;
    }
    // Checked for refusals too: the `gamma` case must leave the flag unset although a default
    // version exists.
    EXPECT_EQ(context.ctxGetDefaultVersion(), c.want_default)
        << c.location << " " << c.request.target;
  }
}

TEST(Matching, VersionChosenOnceIsReusedForTheRequest) {
  auto spec = SpecFromJson(Versioned("header", "v", "", {{"beta", Version("beta")}}));
  auto request = Request("GET", "/shop/x");
  request.headers.Set("v", "beta");
  ctx::RequestContext context;
  ASSERT_EQ(spec->Version(request, context).status, "Everything OK, passing");
  // Without the header and without a default, a new choice would end in "Version information not
  // found", so the second answer has to come from the context.
  request.headers.Del("v");
  EXPECT_EQ(spec->Version(request, context).version->Name, "beta");
}

// A request that chose its version under another spec of the definition (a reload) gets this
// spec's rules for it.
TEST(Matching, AVersionOfAnotherSpecFindsThisSpecsRules) {
  const Json definition = Versioned("header", "v", "", {{"beta", Version("beta")}});
  // Compiling the same JSON twice gives two definitions, so the version taken from `other` has an
  // address `spec` does not know and its rules are found by name.
  auto spec = SpecFromJson(definition);
  auto other = SpecFromJson(definition);
  ctx::RequestContext context;
  context.ctxSetVersionInfo(std::shared_ptr<const apidef::VersionInfo>(
      other->Definition, &other->def().VersionData.Versions.at("beta")));
  // The request carries no version header and the API has no default, so the context is the one
  // source of the version.
  auto choice = spec->Version(Request("GET", "/shop/x"), context);
  EXPECT_EQ(choice.status, "Everything OK, passing");
  EXPECT_EQ(choice.rules, &spec->RxPaths.at("beta"));
}

TEST(Matching, RequestValidityFollowsExpiryAndPathLists) {
  Json method_get = {{"GET", {{"action", "no_action"}}}};
  Json reply = {{"GET", {{"action", "reply"}, {"code", 418}, {"data", "teapot"},
                         {"headers", {{"x-mock", "yes"}}}}}};
  // The lists overlap. `/admin` is both white-listed and black-listed, and `/admin/health` also
  // matches the pattern `/admin`; the cases below expect the ignored entry to win first, then the
  // black list, then the white list. The action `odd` is neither of the two known ones and must
  // block.
  Json lists = {
      {"white_list", {{{"path", "/allowed"}, {"method_actions", method_get}},
                      {{"path", "/admin"}, {"method_actions", method_get}},
                      {{"path", "/mock"}, {"method_actions", reply}},
                      {{"path", "/weird"}, {"method_actions", {{"GET", {{"action", "odd"}}}}}}}},
      {"black_list", {{{"path", "/admin"}, {"method_actions", method_get}}}},
      {"ignored", {{{"path", "/admin/health"}, {"method_actions", method_get}}}},
      {"internal", {{{"path", "/internal"}, {"method", "GET"}}}},
  };
  // `live` is the default, so cases without `v` run against the lists. The other versions have no
  // lists and test expiry alone: `old` is past, `later` passes while the clock stands before its
  // date, and the text of `broken` gives no timestamp, which counts as expired.
  auto spec = SpecFromJson({{"api_id", "w"},
                      {"proxy", {{"listen_path", "/"}}},
                      {"version_data",
                       {{"not_versioned", false},
                        {"default_version", "live"},
                        {"versions",
                         {{"live", Version("live", {{"extended_paths", lists}, {"expires", "-1"}})},
                          {"old", Version("old", {{"expires", "2000-01-01 00:00"}})},
                          {"broken", Version("broken", {{"expires", "31/03/2031"}})},
                          {"later", Version("later", {{"expires", "2031-03-29 23:59"}})}}}}},
                      {"definition", {{"location", "url-param"}, {"key", "v"}}}});
  // `loop_level` is how often the request has already looped. `/internal` appears with 0 and 1:
  // refused when called directly, admitted after a loop although the white list does not name it.
  struct Case {
    std::string method, path, query;
    int loop_level;
    bool allowed;
    std::string status;
  } cases[] = {
      {"GET", "/allowed", "", 0, true, "Everything OK, passing"},
      {"POST", "/allowed", "", 0, false, "Requested endpoint is forbidden"},
      {"GET", "/other", "", 0, false, "Requested endpoint is forbidden"},
      {"GET", "/admin/health", "", 0, true, "Everything OK, passing and not filtering"},
      {"GET", "/admin", "", 0, false, "Requested endpoint is forbidden"},
      {"GET", "/mock", "", 0, true, "Exceptional action requested, redirecting flow!"},
      {"GET", "/weird", "", 0, false, "Requested endpoint is forbidden"},
      {"GET", "/internal", "", 0, false, "Requested endpoint is forbidden"},
      {"GET", "/internal", "", 1, true, "Everything OK, passing"},
      {"GET", "/x", "v=old", 0, false,
       "Api Version has expired, please check documentation or contact administrator"},
      {"GET", "/x", "v=broken", 0, false,
       "Api Version has expired, please check documentation or contact administrator"},
      {"GET", "/x", "v=later", 0, true, "Everything OK, passing"},
  };
  for (const auto& c : cases) {
    auto request = Request(c.method, c.path, c.query);
    ctx::RequestContext context;
    for (int i = 0; i < c.loop_level; ++i) context.IncLoopLevel(0);
    auto valid = spec->RequestValid(request, context);
    EXPECT_EQ(valid.allowed, c.allowed) << c.method << " " << c.path << "?" << c.query;
    EXPECT_EQ(valid.status, c.status) << c.method << " " << c.path << "?" << c.query;
    // The mocked path is allowed, and the entry to answer with comes along in the result.
    if (c.path == "/mock") {
      ASSERT_NE(valid.reply, nullptr);
      EXPECT_EQ(valid.reply->Code, 418);
      EXPECT_EQ(valid.reply->Data, "teapot");
    }
    // A date without a zone is read as UTC, and minutes without seconds as the full minute.
    if (c.query == "v=later") {
      ASSERT_TRUE(valid.expires);
      EXPECT_EQ(valid.expires->Rfc3339(), "2031-03-29T23:59:00Z");
    }
    if (c.path == "/allowed" && c.allowed) {
      EXPECT_FALSE(valid.expires) << "-1 never expires";
    }
  }
}

TEST(Matching, FeatureRulesMatchRelativeToTheListenPathAndByMethod) {
  // The rules name `/items` while requests arrive under `/api/`, so a match proves the prefix was
  // cut. `/items` has a timeout for GET and a header change for POST, which the method must tell
  // apart. The cache entry is a bare path and is expected to answer safe methods alone.
  Json paths = {{"hard_timeouts", {{{"path", "/items"}, {"method", "GET"}, {"timeout", 3}},
                                  {{"path", "/slow"}, {"method", "GET"}, {"timeout", 1}}}},
                {"cache", {"/cached"}},
                {"transform_headers", {{{"path", "/items"}, {"method", "POST"}}}}};
  auto spec = SpecFromJson({{"api_id", "f"},
                      {"proxy", {{"listen_path", "/api/"}}},
                      {"version_data",
                       {{"not_versioned", true},
                        {"versions", {{"Default", Version("Default", {{"extended_paths", paths}})}}}}}});
  const auto& rules = spec->RxPaths.at("Default");
  // Can be shared by the cases because CheckSpecMatchesStatus is handed the rules and chooses no
  // version.
  ctx::RequestContext context;
  struct Case {
    std::string method, path;
    URLStatus status;
    bool found;
  } cases[] = {
      {"GET", "/api/items", URLStatus::kHardTimeout, true},
      {"POST", "/api/items", URLStatus::kHardTimeout, false},
      {"POST", "/api/items", URLStatus::kHeaderInjected, true},
      {"HEAD", "/api/cached", URLStatus::kCached, true},
      {"OPTIONS", "/api/cached", URLStatus::kCached, true},
      {"POST", "/api/cached", URLStatus::kCached, false},
  };
  for (const auto& c : cases) {
    const URLSpec* rule = spec->CheckSpecMatchesStatus(Request(c.method, c.path), context, rules,
                                                       c.status);
    EXPECT_EQ(rule != nullptr, c.found) << c.method << " " << c.path;
  }
  EXPECT_EQ(spec->CheckSpecMatchesStatus(Request("GET", "/api/items"), context, rules,
                                         URLStatus::kHardTimeout)
                ->HardTimeout.TimeOut,
            3);
  // Without a white list the first matching feature rule ends the walk: header injection
  // comes before hard timeouts and keeps its own text; a hard timeout reports passing.
  ctx::RequestContext fresh;
  // The header entry is for POST, yet it decides this GET: the walk in URLAllowedAndIgnored does
  // not compare a feature's own method, except for internal endpoints.
  auto valid = spec->RequestValid(Request("GET", "/api/items"), fresh);
  EXPECT_TRUE(valid.allowed);
  EXPECT_EQ(valid.status, "Header injected");
  // Reuses `fresh` and the version stored in it. `/slow` meets just the hard timeout, whose status
  // RequestValid turns into plain passing.
  valid = spec->RequestValid(Request("GET", "/api/slow"), fresh);
  EXPECT_TRUE(valid.allowed);
  EXPECT_EQ(valid.status, "Everything OK, passing");
}

TEST(Matching, StripListenPath) {
  // With `org` set to `acme`, the listen path `/{org}/api/` covers `/acme/api/` and leaves `x`. A
  // path that is not under the listen path comes back whole. What is left after a cut has no
  // leading slash here, which is why RulePath puts one back.
  std::vector<platform::http::PathParam> vars = {{"org", "acme"}};
  struct Case {
    std::string listen, path, want;
  } cases[] = {
      {"/api/", "/api/x", "x"},
      {"/api/", "/other/x", "/other/x"},
      {"/{org}/api/", "/acme/api/x", "x"},
      {"/{a}/x/{b}/", "/p/x/q/y", "/p/x/q/y"},  // one greedy group naming no variable
  };
  for (const auto& c : cases) {
    // The free function takes the listen path and variables directly, so no spec has to be
    // compiled; APISpec::StripListenPath passes its own values to it.
    EXPECT_EQ(StripListenPathWith(c.listen, c.path, vars), c.want) << c.listen << " " << c.path;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::apispec
