/*
 * Tests the extractors alone first, then inside the co-process step. The first test walks a table
 * of configurations and requests, comparing either the session id or the refusal and its log line.
 * The second stores a session in Redis under the id of a header value and runs the key-check step
 * twice, with a deadline ahead and with one past, while a counting dispatcher shows whether the
 * plug-in was called. That test works on process-wide state: the global configuration, the session
 * cache and the table of loaded drivers.
 */
#include "gatewaylib/coprocess/id_extractor.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/coprocess/coprocess_middleware.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "tests/support/gatewaylib/key_store_over_redis.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

using test_support::CaseCode;

using test_support::MakeRequest;

// The definition carries an organisation because session ids are made from the organisation as
// well as from the extracted value.
std::shared_ptr<middleware::ApiContext> Api() {
  return test_support::ApiWith(record::Json::object(), record::Json::object(),
                               {{"org_id", "org1"}});
}

// Runs the extractor that `config` names with no step or dispatcher around it, on a fresh response
// and context. The request stays the caller's object, so the caller can see afterwards whether
// reading the body changed it.
Extraction Extract(const apidef::MiddlewareIdExtractor& config, platform::http::Request& request,
                   const middleware::ApiContext& api) {
  auto extractor = MakeIdExtractor(config);
  EXPECT_NE(extractor, nullptr);
  platform::http::Response response;
  ctx::RequestContext context;
  middleware::Exchange x{request, response, context, api};
  return extractor->ExtractAndCheck(x);
}

// A row expects success or refusal by its `value` alone: when it is set the session id is
// compared, when it is empty the answer and the log line are.
TEST(IdExtractors, ValuesAndTheirFailures) {
  auto api = Api();
  // The query holds k=q in each form request, so the result tells where the value came from: the
  // body "k=v1&k=v2" gives "v1", while "other=1" has no k and falls back to "q".
  auto form_request = [](std::string body) {
    auto request = MakeRequest("POST", "/api/x?k=q", {}, std::move(body));
    request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    return request;
  };
  struct Case {
    const char* name;
    apidef::MiddlewareIdExtractor config;
    platform::http::Request request;
    std::string value;      // the value the session id is made of; empty: refused
    std::string log_line;   // for a refusal
  };
  auto config = [](std::string from, std::string with, record::Json settings) {
    apidef::MiddlewareIdExtractor c;
    c.ExtractFrom = std::move(from);
    c.ExtractWith = std::move(with);
    c.ExtractorConfig = std::move(settings);
    return c;
  };
  auto with_header = [](std::string value) {
    auto request = MakeRequest("GET", "/api/x");
    request.headers.Set("X-Id", value);
    return request;
  };
  // `regex_match_index` counts matches from zero: over "id 12 and 345", "[0-9]+" matches 12 at
  // index 0 and 345 at index 1, so index 2 is refused. In the entity row, &b; would stand for four
  // times "aaaa"; the expected result is a parse error, not sixteen letters.
  std::vector<Case> cases = {
      {"header", config("header", "value", {{"header_name", "X-Id"}}), with_header("abc"), "abc",
       ""},
      {"absent header", config("header", "value", {{"header_name", "X-Id"}}),
       MakeRequest("GET", "/api/x"), "",
       "Extractor error: ValueExtractor error, Bad header value."},
      {"form: the first value only", config("form", "value", {{"param_name", "k"}}),
       form_request("k=v1&k=v2"), "v1", ""},
      {"form: the query when the body has none", config("form", "value", {{"param_name", "k"}}),
       form_request("other=1"), "q", ""},
      {"form without a name", config("form", "value", record::Json::object()), form_request("k=1"),
       "", "Extractor error: ValueExtractor error, no form param name set"},
      {"value from the body is refused", config("body", "value", record::Json::object()),
       MakeRequest("POST", "/api/x", {}, "b"), "", "ValueExtractor error"},
      {"regex: the second match", config("body", "regex",
                                         {{"regex_expression", "[0-9]+"}, {"regex_match_index", 1}}),
       MakeRequest("POST", "/api/x", {}, "id 12 and 345"), "345", ""},
      {"regex: no third match",
       config("body", "regex", {{"regex_expression", "[0-9]+"}, {"regex_match_index", 2}}),
       MakeRequest("POST", "/api/x", {}, "id 12 and 345"), "",
       "RegexExtractor error, Can't find regexp match group"},
      {"regex without an expression", config("body", "regex", record::Json::object()),
       MakeRequest("POST", "/api/x", {}, "1"), "", "RegexExtractor expects an expression"},
      {"regex that does not compile", config("body", "regex", {{"regex_expression", "("}}),
       MakeRequest("POST", "/api/x", {}, "1"), "", "RegexExtractor found an invalid expression"},
      {"xpath", config("body", "xpath", {{"xpath_expression", "//user/id"}}),
       MakeRequest("POST", "/api/x", {}, "<r><user><id>u-7</id></user></r>"), "u-7", ""},
      {"xpath over text that is not XML", config("body", "xpath", {{"xpath_expression", "//id"}}),
       MakeRequest("POST", "/api/x", {}, "{\"id\": 1}"), "", "XPathExtractor: couldn't parse input"},
      {"xpath selecting nothing", config("body", "xpath", {{"xpath_expression", "//nope"}}),
       MakeRequest("POST", "/api/x", {}, "<r/>"), "", "XPathExtractor: no input"},
      {"xpath with a bad expression", config("body", "xpath", {{"xpath_expression", "//["}}),
       MakeRequest("POST", "/api/x", {}, "<r/>"), "", "XPathExtractor: bad expression"},
      {"xpath: entities are never expanded",
       config("body", "xpath", {{"xpath_expression", "//id"}}),
       MakeRequest("POST", "/api/x", {},
                   "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b "
                   "\"&a;&a;&a;&a;\">]><r><id>&b;</id></r>"),
       "", "XPathExtractor: couldn't parse input"},
  };
  for (auto& c : cases) {
    // A new capture for each row, so that the count of 1 below covers this row's lines and not
    // those of earlier refusals.
    test_support::LogCapture log;
    // Copied before the run, since the extractor reads the body from this same request object.
    std::string body_before = c.request.body;
    Extraction got = Extract(c.config, c.request, *api);
    if (c.value.empty()) {
      EXPECT_EQ(got.overrides.ResponseCode, 400) << c.name;
      // The refusals share one code and one text for the client; the reason shows in the log line
      // alone, which is why each refusing row names its own.
      EXPECT_EQ(got.overrides.ResponseError, "Authorization field missing") << c.name;
      EXPECT_EQ(log.Count(c.log_line), 1) << c.name << "\n" << log.Text();
    } else {
      EXPECT_EQ(got.overrides.ResponseCode, 0) << c.name;
      // The id is a digest of the value, so the expectation goes through GenerateSessionID with
      // the same definition instead of spelling out a literal.
      EXPECT_EQ(got.session_id, GenerateSessionID(c.value, *api->definition())) << c.name;
      EXPECT_EQ(c.request.body, body_before) << c.name << ": the body stays for the upstream";
    }
  }
  // An unknown `extract_with` gives null, not an extractor that refuses, so callers have to test
  // the pointer before using it.
  EXPECT_EQ(MakeIdExtractor(config("header", "other", {})), nullptr);
}

// Both rounds send the same header and store the same session apart from its deadline, so a
// difference in the outcome comes from the deadline.
TEST(IdExtractors, ACachedSessionWithinItsDeadlineSparesThePlugin) {
  test_support::RedisServer redis;
  auto stores = test_support::KeyStoresOver(redis);
  config::Config conf;
  conf.CoProcessOptions.EnableCoProcess = true;
  config::SetGlobal(conf);
  auto api = test_support::ApiWith(
      record::Json::object(), record::Json::object(),
      {{"org_id", "org1"},
       {"use_keyless", false},
       {"enable_coprocess_auth", true},
       {"custom_middleware",
        {{"driver", "python"},
         {"id_extractor",
          {{"extract_from", "header"},
           {"extract_with", "value"},
           {"extractor_config", {{"header_name", "X-Id"}}}}}}}});
  // The step must look in the key store that the test writes to, so the API gets the same stores.
  api->stores = stores;
  const auto& definition = *api->definition();
  // Whole seconds since the epoch, the unit in which the session's deadline is compared.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();

  // 600 seconds ahead leaves room for a slow run; 5 seconds back has already passed when the round
  // starts.
  for (auto [deadline, cached] : {std::pair{now + 600, true}, std::pair{now - 5, false}}) {
    // Both rounds use one session id. Without the flush, the second could be answered from the
    // first round's cached session, whose deadline still lies ahead.
    session::SessionCache().Flush();
    user::SessionState stored;
    stored.OrgID = "org1";
    stored.IdExtractorDeadline = deadline;
    stored.AccessRights["a"].APIID = "a";
    // Made from the text sent in X-Id below; the two must agree, or the step would look under
    // another id and find no session.
    std::string id = GenerateSessionID("caller-1", definition);
    ASSERT_TRUE(stores->keys->UpdateSession(id, stored, 0, false));

    int calls = 0;
    // The driver name given here must equal the one passed to SetLoadedDriver, as it selects the
    // dispatcher the step calls.
    CoProcessMiddleware step({wire::HookType::CustomKeyCheck, "auth"}, "python",
                             MakeIdExtractor(definition.CustomMiddleware.IdExtractor));
    // Counts the calls and hands the object back unchanged. BuildObject puts no session into a
    // CustomKeyCheck object, so the echoed one has none either, which leads to the "Forbidden"
    // expected below.
    class Counting : public wire::Dispatcher {
     public:
      explicit Counting(int& calls) : calls_(calls) {}
      Result<wire::Object> Dispatch(const wire::Object& o) override {
        ++calls_;
        return o;
      }
      void DispatchEvent(std::string_view) override {}
      void HandleMiddlewareCache(const apidef::BundleManifest&, const std::string&) override {}
      void Reload() override {}
      // Refers to the round's local counter, so nothing may dispatch to this object once the round
      // is over.
      int& calls_;
    };
    wire::SetLoadedDriver("python", std::make_shared<Counting>(calls));
    auto request = MakeRequest("GET", "/api/x");
    request.headers.Set("X-Id", "caller-1");
    auto run = test_support::RunStep(step, *api, request);
    if (cached) {
      EXPECT_EQ(CaseCode(run.outcome), 200);
      EXPECT_FALSE(run.outcome.error);
      EXPECT_EQ(calls, 0);
      ASSERT_NE(run.context.Session(), nullptr);
      // The token in the context is the derived session id, not the raw header value "caller-1".
      EXPECT_EQ(run.context.AuthToken(), id);
    } else {
      EXPECT_EQ(calls, 1) << "an expired deadline calls the plug-in";
      EXPECT_EQ(run.outcome.error, "Forbidden") << "it returned no session";
    }
  }
  // The driver table outlives the test, and the dispatcher left in it refers to a counter that is
  // gone.
  wire::ClearLoadedDrivers();
}

}  // namespace
}  // namespace orv::gatewaylib::coprocess
