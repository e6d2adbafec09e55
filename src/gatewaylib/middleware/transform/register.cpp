/*
 * Fills the step table with factories for the request steps and the response processors.
 * Registering builds no step: each lambda makes a new one when it is called. Steps whose
 * constructor needs the API's spec take it from the StepBuild they are handed, and the others
 * ignore that argument. Response processors are registered under text names instead of the step
 * constants.
 */
#include "gatewaylib/middleware/transform/register.hpp"

#include "gatewaylib/middleware/transform/context_vars.hpp"
#include "gatewaylib/middleware/transform/header_injector.hpp"
#include "gatewaylib/middleware/transform/header_transform.hpp"
#include "gatewaylib/middleware/transform/response_body_transform.hpp"
#include "gatewaylib/middleware/transform/size_limit.hpp"
#include "gatewaylib/middleware/transform/strip_auth.hpp"
#include "gatewaylib/middleware/transform/track_endpoint.hpp"
#include "gatewaylib/middleware/transform/transform_body.hpp"
#include "gatewaylib/middleware/transform/transform_headers.hpp"
#include "gatewaylib/middleware/transform/transform_method.hpp"
#include "gatewaylib/middleware/transform/url_rewrite.hpp"
#include "gatewaylib/middleware/transform/validate_json.hpp"

namespace orv::gatewaylib::middleware::transform {

// A new step needs its own entry here and, if its constructor takes the spec, a lambda that names
// its StepBuild parameter.
void RegisterSteps(StepTable& table) {
  table.Register(kRequestSizeLimit, [](const StepBuild&) {
    return std::make_shared<RequestSizeLimitMiddleware>();
  });
  table.Register(kContextVars,
                 [](const StepBuild&) { return std::make_shared<MiddlewareContextVars>(); });
  table.Register(kTrackEndpoint,
                 [](const StepBuild&) { return std::make_shared<TrackEndpointMiddleware>(); });
  table.Register(kStripAuth, [](const StepBuild&) { return std::make_shared<StripAuth>(); });
  // The factory follows build.api and its spec without a check, so both must be set by the time it
  // is called.
  table.Register(kValidateJSON, [](const StepBuild& build) {
    return std::make_shared<ValidateJSON>(*build.api->spec);
  });
  table.Register(kTransform, [](const StepBuild& build) {
    return std::make_shared<TransformMiddleware>(*build.api->spec);
  });
  table.Register(kTransformHeaders,
                 [](const StepBuild&) { return std::make_shared<TransformHeaders>(); });
  table.Register(kTransformMethod,
                 [](const StepBuild&) { return std::make_shared<TransformMethod>(); });
  // Like the validation and body transform steps, this one is constructed from the spec of the API
  // being built.
  table.Register(kURLRewrite, [](const StepBuild& build) {
    return std::make_shared<URLRewriteMiddleware>(*build.api->spec);
  });
  table.RegisterProcessor("header_injector", InitialisedProcessor<HeaderInjector>());
  table.RegisterProcessor("header_transform", InitialisedProcessor<HeaderTransform>());
  table.RegisterProcessor("response_body_transform",
                          InitialisedProcessor<ResponseTransformMiddleware>());
  // The JQ name has its own class, which logs a warning and returns Ok, so an API that names it
  // still gets its answers through unchanged.
  table.RegisterProcessor("response_body_transform_jq",
                          InitialisedProcessor<ResponseTransformJQMiddleware>());
}

}  // namespace orv::gatewaylib::middleware::transform
