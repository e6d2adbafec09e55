#pragma once
// "response_body_transform": an answer on a `transform_response` path rule gets the body its
// template renders from the upstream's JSON or XML body (with "_orv_context" and "_orv_meta" as
// for request bodies; no variables are replaced in answers). The new body is encoded as the
// upstream's Content-Encoding says ("gzip" or "deflate"); the upstream's is decoded first only
// when the client sent an Accept-Encoding (without one, encoded bytes are read as they are).
// A body that cannot be decoded or read as the input type is logged and the template runs on
// empty data; a template that fails is logged and the upstream's body goes out unchanged. The
// answer is framed by the body it ends with.
//
// "response_body_transform_jq": JQ transforms are not in this build; it logs so and changes
// nothing.
#include "gatewaylib/middleware/transform/response_processors.hpp"

namespace orv::gatewaylib::middleware::transform {

// The most bytes a decoded answer body may grow to.
inline constexpr std::size_t kMostDecodedAnswerBytes = 64u << 20;

class ResponseTransformMiddleware : public ResponseProcessor {
 public:
  Status HandleResponse(Exchange& x, UpstreamResponse& answer,
                        const user::SessionState& session) override;
  Status Init(const Json&, const ApiContext&) override { return Ok(); }
  std::string Name() const override { return "ResponseTransformMiddleware"; }
};

class ResponseTransformJQMiddleware : public ResponseProcessor {
 public:
  Status HandleResponse(Exchange& x, UpstreamResponse& answer,
                        const user::SessionState& session) override;
  Status Init(const Json&, const ApiContext&) override { return Ok(); }
  std::string Name() const override { return "ResponseTransformJQMiddleware"; }
};

}  // namespace orv::gatewaylib::middleware::transform
