#pragma once
// A plug-in hook on the upstream's answer (`custom_middleware` `response`): the request and the
// answer go to the plug-in, and the answer it returns (headers, raw body, status) replaces the
// upstream's. A failed hook answers 500 "Middleware error" through the error handler.
//
//   auto hook = std::make_shared<CustomMiddlewareResponseHook>(templates);
//   hook->Init(record::ToJsonValue(definition), api);   // then joins the API's response chain
#include <memory>
#include <optional>

#include "gatewaylib/coprocess/coprocess_middleware.hpp"
#include "gatewaylib/middleware/error_handler.hpp"
#include "gatewaylib/middleware/response_chain.hpp"

namespace orv::gatewaylib::coprocess {

class CustomMiddlewareResponseHook : public middleware::OrvResponseHandler {
 public:
  explicit CustomMiddlewareResponseHook(
      std::shared_ptr<const middleware::ErrorTemplates> templates);

  // `config` is the hook's definition (name, raw_body_only); the driver is the API's.
  Status Init(const middleware::Json& config, const middleware::ApiContext& api) override;
  std::string Name() const override;
  Status HandleResponse(middleware::Exchange& x, middleware::UpstreamResponse& answer,
                        const user::SessionState& session) override;
  void HandleError(middleware::Exchange& x) override;

 private:
  std::shared_ptr<const middleware::ErrorTemplates> templates_;
  std::optional<CoProcessMiddleware> mw_;
};

}  // namespace orv::gatewaylib::coprocess
