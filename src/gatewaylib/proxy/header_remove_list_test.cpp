/*
 * Runs both header checks over one table of API definitions and request paths, asking each time
 * about "X-Forwarded-For". The rows cover an API with no removals, a version-wide list, a path
 * rule that matches or misses the request, and a list naming some other header. Mixed-case names
 * in the rows hold the comparison to ignoring case.
 */
#include "gatewaylib/proxy/header_remove_list.hpp"

#include <gtest/gtest.h>

#include "tests/support/gatewaylib/step_run.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using namespace test_support;

TEST(HeaderRemoveList, TheVersionOrTheMatchingRuleRemovesTheHeader) {
  struct Case {
    std::string name;
    record::Json extended_paths, version_fields;
    std::string path;
    // The two answers differ in one row: a rule for "/special" makes removal possible for the API,
    // yet a request for "/api/other" keeps its header.
    bool may_remove, removed;
  } cases[] = {
      {"nothing removed", record::Json::object(), record::Json::object(), "/api/x", false, false},
      {"version-wide, any case",
       record::Json::object(),
       {{"global_headers_remove", {"x-forwarded-for"}}},
       "/api/x",
       true,
       true},
      {"path rule, matching",
       {{"transform_headers",
         {{{"path", "/special"}, {"method", "GET"}, {"delete_headers", {"X-FORWARDED-FOR"}}}}}},
       record::Json::object(),
       "/api/special",
       true,
       true},
      {"path rule, another path",
       {{"transform_headers",
         {{{"path", "/special"}, {"method", "GET"}, {"delete_headers", {"X-Forwarded-For"}}}}}},
       record::Json::object(),
       "/api/other",
       true,
       false},
      {"another header",
       record::Json::object(),
       {{"global_headers_remove", {"X-Real-IP"}}},
       "/api/x",
       false,
       false},
  };
  for (const auto& c : cases) {
    auto api = ApiWith(c.extended_paths, c.version_fields);
    EXPECT_EQ(MayRemoveHeader(*api->spec, "X-Forwarded-For"), c.may_remove) << c.name;
    auto request = MakeRequest("GET", c.path);
    ctx::RequestContext context;
    EXPECT_EQ(CheckHeaderInRemoveList("X-Forwarded-For", *api->spec, request, context), c.removed)
        << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
