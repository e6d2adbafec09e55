#pragma once
// The base of the response handlers an API names in `response_processors` ("header_injector",
// "header_transform", "response_body_transform", "response_body_transform_jq", registered by
// RegisterSteps).
#include "gatewaylib/middleware/response_chain.hpp"

namespace orv::gatewaylib::middleware::transform {

// The processors write no reply of their own: a failure of theirs is logged and the answer goes
// on.
class ResponseProcessor : public OrvResponseHandler {
 public:
  void HandleError(Exchange&) override {}
};

}  // namespace orv::gatewaylib::middleware::transform
