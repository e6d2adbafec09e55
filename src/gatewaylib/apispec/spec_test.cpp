/*
 * Compiles small JSON definitions into specs and checks the resulting rules, flags and log lines.
 * Most cases wrap their path lists with Extended, build the spec through SpecFromJson and read the
 * rules filed under "Default". Rules are checked by position, so the tests also pin down the order
 * in which the lists are joined. The breaker case works with a live background task and therefore
 * polls and then releases the spec.
 */
#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "lib/base64/base64.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::apispec {
namespace {

using Json = record::Json;

using test_support::SpecFromJson;

// A non-versioned API whose only version "Default" has these extended paths.
Json Extended(const Json& paths, const Json& version_extra = Json::object()) {
  // Keys in version_extra are merged last and replace the defaults of the same name, including
  // "extended_paths".
  Json version = {{"name", "Default"}, {"use_extended_paths", true}, {"extended_paths", paths}};
  version.update(version_extra);
  return {{"api_id", "a1"},
          {"proxy", {{"listen_path", "/api/"}}},
          {"version_data", {{"not_versioned", true}, {"versions", {{"Default", version}}}}}};
}

const std::vector<URLSpec>& Rules(const APISpec& spec) { return spec.RxPaths.at("Default"); }

TEST(SpecCompile, ExpiryDatesParseAsUtcMinutes) {
  auto parsed = ParseExpiry("2031-03-31 23:59");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Rfc3339(), "2031-03-31T23:59:00Z");
  // One case per kind of failure: wrong layout, a day past the end of February, hour 24, and a
  // date without a time.
  for (const char* bad : {"31/03/2031", "2031-02-30 10:00", "2031-03-31 24:00", "2031-03-31"}) {
    EXPECT_FALSE(ParseExpiry(bad)) << bad;
  }
}

// The lists are given as white, timeouts, black, but the rules must come out as black, white,
// timeout. The broken black-list pattern still takes position 0, which is why three rules are
// expected rather than two.
TEST(SpecCompile, PatternsAreUnanchoredWithOneSegmentPerBraceGroup) {
  auto spec = SpecFromJson(Extended({{"white_list", {{{"path", "/users/{id}/orders"}}}},
                             {"hard_timeouts", {{{"path", "/slow"}, {"method", "GET"}}}},
                             {"black_list", {{{"path", "/bad[("}}}}}));
  const auto& rules = Rules(*spec);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].Status, URLStatus::kBlackList);
  EXPECT_FALSE(rules[0].Spec.HasExpression()) << "a broken pattern matches nothing";
  ASSERT_EQ(spec->InvalidListPatterns.size(), 1u) << "and keeps the API from loading";
  const auto& white = rules[1];
  EXPECT_TRUE(white.Spec.MatchString("/users/42/orders"));
  // Matches twice over: the brace group accepts an empty segment, and with no anchors the "/api"
  // before and "/x" after do not matter.
  EXPECT_TRUE(white.Spec.MatchString("/api/users//orders/x"));
  // "4/2" spans two segments, and the group cannot cross a slash.
  EXPECT_FALSE(white.Spec.MatchString("/users/4/2/orders"));
  EXPECT_TRUE(spec->WhiteListEnabled.at("Default"));
}

// Five lists go in and four rules come out, since "transform_jq" yields none. Two entries share
// the path "/users" but only the white-list one sets ignore_case, which shows that the setting
// stays with its entry.
TEST(SpecCompile, CaseRulesAndListOrder) {
  auto spec = SpecFromJson(Extended({{"hard_timeouts", {{{"path", "/users"}, {"method", "GET"}}}},
                             {"white_list", {{{"path", "/users"}, {"ignore_case", true}}}},
                             {"ignored", {{{"path", "/Open"}}}},
                             {"transform_jq", {{{"path", "/jq"}, {"filter", "."}}}},
                             {"track_endpoints", {{{"path", ""}, {"method", "GET"}}}}}));
  const auto& rules = Rules(*spec);
  ASSERT_EQ(rules.size(), 4u) << "JQ transforms compile to no rule";
  EXPECT_EQ(rules[0].Status, URLStatus::kIgnored);
  EXPECT_EQ(rules[1].Status, URLStatus::kWhiteList);
  EXPECT_TRUE(rules[1].Spec.MatchString("/USERS"));
  EXPECT_EQ(rules[2].Status, URLStatus::kHardTimeout);
  EXPECT_FALSE(rules[2].Spec.MatchString("/USERS"));
  // The entry was given an empty path.
  EXPECT_EQ(rules[3].TrackEndpoint.Path, "/");

  // The version's key is "v" while its name is "Default", so the lookup below succeeds only if
  // rules are filed by name.
  auto legacy = SpecFromJson({{"api_id", "l"},
                      {"version_data",
                       {{"not_versioned", true},
                        {"versions", {{"v", {{"name", "Default"},
                                             {"paths", {{"white_list", {"/a"}}}}}}}}}}});
  EXPECT_TRUE(legacy->WhiteListEnabled.at("Default")) << "filed under the version's name";
  auto no_white = SpecFromJson(Extended({{"ignored", {{{"path", "/x"}}}}}));
  EXPECT_FALSE(no_white->WhiteListEnabled.at("Default"));
}

// The good entry sits between two bad ones, so the test also shows that a failure does not end the
// loop.
TEST(SpecCompile, TransformTemplatesThatDoNotLoadAreDropped) {
  test_support::LogCapture log;
  Json blob = {{"path", "/ok"},
               {"method", "POST"},
               {"template_data", {{"template_mode", "blob"},
                                  {"template_source", base64::StdEncode("{{.name}}")}}}};
  Json missing = {{"path", "/missing"},
                  {"method", "POST"},
                  {"template_data", {{"template_mode", "file"},
                                     {"template_source", "/nonexistent/t.tmpl"}}}};
  Json no_mode = {{"path", "/none"}, {"method", "POST"}, {"template_data", {{"template_mode", "x"}}}};
  auto spec = SpecFromJson(Extended({{"transform", {missing, blob, no_mode}}}));
  const auto& rules = Rules(*spec);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_TRUE(rules[0].Spec.MatchString("/ok"));
  // Uses the name stored with the rule, since the set is executed by template name.
  auto out = rules[0].TransformAction.Template->Execute(rules[0].TransformAction.TemplateName,
                                                        Json{{"name", "n1"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "n1");
  // Two failures, the missing file and the unknown mode "x"; only the second gives the message
  // counted below.
  EXPECT_EQ(log.Count("Template load failure! Skipping transformation: "), 2);
  EXPECT_EQ(log.Count("No valid template mode defined, must be either 'file' or 'blob'"), 1);
}

// With 2 samples and a threshold of 0.5, two failures out of two are enough to trip. A delay of 0
// makes the reset due at once.
TEST(SpecCompile, TrippedBreakerReturnsToServiceAfterItsDelay) {
  auto spec = SpecFromJson(Extended({{"circuit_breakers",
                              {{{"path", "/cb"},
                                {"method", "GET"},
                                {"threshold_percent", 0.5},
                                {"samples", 2},
                                {"return_to_service_after", 0}}}}}));
  auto breaker = Rules(*spec)[0].CircuitBreaker.CB;
  ASSERT_TRUE(breaker);
  breaker->Fail();
  breaker->Fail();
  // The reset happens on the task's thread, so the test polls. The 10 seconds are only an upper
  // limit for a slow machine; the loop normally ends much sooner.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (breaker->Tripped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(breaker->Tripped());
  // Stops the breaker and joins its task. The local shared pointer keeps the breaker alive, so its
  // counter can still be read afterwards.
  spec->Release();
  std::int64_t failures = breaker->Failures();
  breaker->Fail();
  EXPECT_EQ(breaker->Failures(), failures) << "a released spec's breakers count nothing";
}

}  // namespace
}  // namespace orv::gatewaylib::apispec
