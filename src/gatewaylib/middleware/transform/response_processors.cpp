/*
 * Turns a handler name from an API's settings into a newly made handler, so no state is shared
 * between two calls. The match is exact and minds case; a name outside the list gives a null
 * pointer, which the caller has to check.
 */
#include "gatewaylib/middleware/transform/response_processors.hpp"

#include "gatewaylib/middleware/transform/header_injector.hpp"
#include "gatewaylib/middleware/transform/header_transform.hpp"
#include "gatewaylib/middleware/transform/response_body_transform.hpp"

namespace orv::gatewaylib::middleware::transform {

std::shared_ptr<OrvResponseHandler> MakeResponseProcessor(std::string_view name) {
  if (name == "header_injector") return std::make_shared<HeaderInjector>();
  if (name == "header_transform") return std::make_shared<HeaderTransform>();
  if (name == "response_body_transform") return std::make_shared<ResponseTransformMiddleware>();
  if (name == "response_body_transform_jq") {
    return std::make_shared<ResponseTransformJQMiddleware>();
  }
  return nullptr;
}

}  // namespace orv::gatewaylib::middleware::transform
