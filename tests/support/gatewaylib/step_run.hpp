#pragma once
// For tests of request steps: an API (keyless, unversioned, listen path "/api/") whose one
// version gets the given `extended_paths` and version fields, and a request run through one
// step.
//
//   auto api = ApiWith({{"size_limits", ...}}, {{"global_size_limit", 10}});
//   auto request = MakeRequest("POST", "/api/upload", headers, "body");
//   auto run = RunStep(step, *api, request);          // run.outcome, run.context
#include <gtest/gtest.h>

#include "gatewaylib/middleware/middleware.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"

namespace orv::test_support {

inline std::shared_ptr<gatewaylib::middleware::ApiContext> ApiWith(
    const record::Json& extended_paths, const record::Json& version_fields = record::Json::object(),
    const record::Json& api_fields = record::Json::object()) {
  record::Json version = {
      {"name", "Default"}, {"use_extended_paths", true}, {"extended_paths", extended_paths}};
  version.merge_patch(version_fields);
  record::Json definition = {
      {"api_id", "a"},
      {"use_keyless", true},
      {"proxy", {{"listen_path", "/api/"}, {"target_url", "http://up.test"}}},
      {"version_data", {{"not_versioned", true}, {"versions", {{"Default", version}}}}}};
  definition.merge_patch(api_fields);
  auto api = std::make_shared<gatewaylib::middleware::ApiContext>();
  api->spec = SpecFromJson(definition);
  return api;
}

inline platform::http::Request MakeRequest(std::string method, std::string target,
                                           platform::http::Headers headers = {},
                                           std::string body = "") {
  platform::http::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  std::size_t query = request.target.find('?');
  request.path = request.target.substr(0, query);
  if (query != std::string::npos) request.raw_query = request.target.substr(query + 1);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.remote_addr = "10.0.0.7:5000";
  return request;
}

// Runs the step in `context` (one the test prepared: a session, context variables).
inline gatewaylib::middleware::Outcome RunStepIn(gatewaylib::middleware::Middleware& step,
                                                 const gatewaylib::middleware::ApiContext& api,
                                                 platform::http::Request& request,
                                                 gatewaylib::ctx::RequestContext& context,
                                                 bool may_block = true) {
  platform::http::Response response;
  gatewaylib::middleware::Exchange x{request, response, context, api, may_block};
  return step.ProcessRequest(x, record::Json());
}

struct StepRun {
  gatewaylib::middleware::Outcome outcome;
  gatewaylib::ctx::RequestContext context;
};

inline StepRun RunStep(gatewaylib::middleware::Middleware& step,
                       const gatewaylib::middleware::ApiContext& api,
                       platform::http::Request& request, bool may_block = true) {
  StepRun run;
  run.outcome = RunStepIn(step, api, request, run.context, may_block);
  return run;
}

// A run that keeps the response and the context for the test, with a session set first.
struct SessionRun {
  platform::http::Response response;
  gatewaylib::ctx::RequestContext context;

  gatewaylib::middleware::Outcome Run(gatewaylib::middleware::Middleware& step,
                                      const gatewaylib::middleware::ApiContext& api,
                                      platform::http::Request& request,
                                      std::shared_ptr<const gatewaylib::user::SessionState> session) {
    EXPECT_TRUE(context.SetSession(std::move(session), "token", false));
    gatewaylib::middleware::Exchange x{request, response, context, api};
    return step.ProcessRequest(x, record::Json());
  }
};

}  // namespace orv::test_support
