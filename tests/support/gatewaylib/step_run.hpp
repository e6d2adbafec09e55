#pragma once
// For tests of request steps: an API (keyless, unversioned, listen path "/api/")
// whose one version gets the given `extended_paths` and version fields, and a request run
// through one step.
#include <gtest/gtest.h>

#include "gatewaylib/middleware/middleware.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"

namespace orv::test_support {

namespace step_run {
using gatewaylib::middleware::ApiContext;
using gatewaylib::middleware::Exchange;
using gatewaylib::middleware::Json;
using gatewaylib::middleware::Middleware;
using gatewaylib::middleware::Outcome;
}  // namespace step_run
using namespace step_run;

inline std::shared_ptr<ApiContext> ApiWith(const Json& extended_paths,
                                          const Json& version_fields = Json::object(),
                                          const Json& api_fields = Json::object()) {
  Json version = {{"name", "Default"}, {"use_extended_paths", true},
                  {"extended_paths", extended_paths}};
  version.merge_patch(version_fields);
  Json definition = {{"api_id", "a"},
                     {"use_keyless", true},
                     {"proxy", {{"listen_path", "/api/"}, {"target_url", "http://up.test"}}},
                     {"version_data", {{"not_versioned", true}, {"versions", {{"Default", version}}}}}};
  definition.merge_patch(api_fields);
  auto api = std::make_shared<ApiContext>();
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

struct StepRun {
  Outcome outcome;
  gatewaylib::ctx::RequestContext context;
};

// Runs the step in `context` (one the test prepared: a session, context variables).
inline Outcome RunStepIn(Middleware& step, const ApiContext& api, platform::http::Request& request,
                         gatewaylib::ctx::RequestContext& context, bool may_block = true) {
  platform::http::Response response;
  Exchange x{request, response, context, api, may_block};
  return step.ProcessRequest(x, Json());
}

inline StepRun RunStep(Middleware& step, const ApiContext& api, platform::http::Request& request,
                       bool may_block = true) {
  StepRun run;
  run.outcome = RunStepIn(step, api, request, run.context, may_block);
  return run;
}

}  // namespace orv::test_support
