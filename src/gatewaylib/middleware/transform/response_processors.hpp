#pragma once
// The response handlers an API names in `response_processors`, by name.
#include <memory>
#include <string_view>

#include "gatewaylib/middleware/response_chain.hpp"

namespace orv::gatewaylib::middleware::transform {

// The processors write no reply of their own: a failure of theirs is logged and the answer goes
// on.
class ResponseProcessor : public OrvResponseHandler {
 public:
  void HandleError(Exchange&) override {}
};

// A new handler for `name` ("header_injector", "header_transform", "response_body_transform",
// "response_body_transform_jq"); null for a name this build has no handler for.
std::shared_ptr<OrvResponseHandler> MakeResponseProcessor(std::string_view name);

}  // namespace orv::gatewaylib::middleware::transform
