/*
 * Checks the header and method steps by running them on small API definitions and reading the
 * request and its context afterwards. The header test sends the same client headers to a path
 * without a rule and to one with a rule, so the difference shows what the rule adds to the global
 * edits. The method test looks at the recorded methods, because that step reports its result
 * through the context alone.
 */
#include <gtest/gtest.h>

#include "gatewaylib/middleware/transform/transform_headers.hpp"
#include "gatewaylib/middleware/transform/transform_method.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

using namespace test_support;

TEST(TransformHeaders, GlobalThenPathRule) {
  // The global edits set "x-global" and the path rule deletes it, so its absence on "/api/special"
  // proves that the rule's edits run after the global ones. "x-a" is set by both and must end as
  // "path" there.
  auto api = ApiWith(
      {{"transform_headers",
        {{{"path", "/special"},
          {"method", "GET"},
          {"delete_headers", {"x-global", "X-Drop"}},
          {"add_headers", {{"x-a", "path"}, {"x-ctx", "[$orv_context.who]"}, {"x-meta", "$orv_meta.tier"}}}}}}},
      {{"global_headers", {{"x-a", "global"}, {"x-global", "g"}, {"x-split", "a$orv_context.crlf"}}},
       {"global_headers_remove", {"x-secret"}}});
  TransformHeaders step;
  struct Case {
    std::string path;
    std::map<std::string, std::string> want;  // "" : absent
  } cases[] = {
      {"/api/plain", {{"X-A", "global"}, {"X-Global", "g"}, {"X-Secret", ""}, {"X-Drop", "d"},
                      {"X-Split", "ab c"}}},
      {"/api/special", {{"X-A", "path"}, {"X-Global", ""}, {"X-Drop", ""}, {"X-Secret", ""},
                        {"X-Ctx", "[a b&c]"}}},
  };
  for (const auto& c : cases) {
    platform::http::Headers headers;
    headers.Add("X-Secret", "s");
    headers.Add("X-Drop", "d");
    // The client sends a header that the global edits set as well, so the test can tell replacing
    // from adding.
    headers.Add("X-A", "client");
    auto request = MakeRequest("GET", c.path, headers);
    ctx::RequestContext context;
    context.Data()["who"] = "a b&c";
    // Placed after "a" in "x-split", this gives "ab c": the carriage return and line feed are
    // dropped and the space behind them stays.
    context.Data()["crlf"] = "b\r\n c";
    ASSERT_EQ(CaseCode(RunStepIn(step, *api, request, context)), 200);
    for (const auto& [name, value] : c.want) {
      EXPECT_EQ(std::string(request.headers.Get(name)), value) << c.path << " " << name;
      if (!value.empty()) {
        // One value means that the client's "X-A" was replaced and not joined by a second.
        EXPECT_EQ(request.headers.Values(name).size(), 1u) << name;
      }
    }
    // Without a session the meta variable is blank, and the header is still set.
    if (c.path == "/api/special") {
      EXPECT_TRUE(request.headers.Has("X-Meta"));
    }
  }
}

TEST(TransformMethod, AllowedMethodsAndRefusal) {
  // The names in mixed case show that case does not matter. HEAD and TRACE are real HTTP methods
  // but are not on the step's list, and an empty name is refused like them.
  struct Case {
    std::string to;
    int code;
    std::string transformed;
  } cases[] = {{"patch", 200, "PATCH"}, {"DELETE", 200, "DELETE"}, {"options", 200, "OPTIONS"},
               {"HEAD", 405, ""},       {"TRACE", 405, ""},         {"", 405, ""}};
  for (const auto& c : cases) {
    auto api = ApiWith(
        {{"method_transforms", {{{"path", "/m"}, {"method", "GET"}, {"to_method", c.to}}}}});
    TransformMethod step;
    auto request = MakeRequest("GET", "/api/m");
    auto run = RunStep(step, *api, request);
    EXPECT_EQ(CaseCode(run.outcome), c.code) << c.to;
    if (c.code == 405) {
      EXPECT_EQ(run.outcome.error.value_or(""), "Method not allowed");
    }
    // The original method is on record for refused requests too, not just for changed ones.
    EXPECT_EQ(run.context.RequestMethod("?"), "GET") << c.to;
    // A null pointer means that no method was set, which the 405 rows show as an empty string.
    const std::string* transformed = run.context.TransformedMethodSet();
    EXPECT_EQ(transformed ? *transformed : "", c.transformed) << c.to;
    EXPECT_EQ(request.method, "GET");  // applied by the chain's last handler
  }
  // Another path: nothing recorded.
  auto api = ApiWith({{"method_transforms", {{{"path", "/m"}, {"method", "GET"}, {"to_method", "POST"}}}}});
  TransformMethod step;
  auto request = MakeRequest("GET", "/api/other");
  auto run = RunStep(step, *api, request);
  EXPECT_EQ(run.context.TransformedMethodSet(), nullptr);
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::transform
