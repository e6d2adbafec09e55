#pragma once
// The co-process hooks in an API's chains: the request steps of the hook rows (pre, custom key
// check, post-key-auth, post) and the response hooks of the response chain.
#include <memory>

#include "gatewaylib/middleware/error_handler.hpp"
#include "gatewaylib/middleware/response_chain.hpp"
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::coprocess {

// Registers the hook rows' factories: co-process steps, native plug-in steps for "goplugin",
// none for the JavaScript driver.
void RegisterSteps(middleware::StepTable& table);

// One CustomMiddlewareResponseHook per `response` definition of an API with a co-process
// driver, initialised; empty for other drivers.
middleware::ResponseHandlers ResponseHooks(
    const middleware::ApiContext& api, std::shared_ptr<const middleware::ErrorTemplates> templates);

}  // namespace orv::gatewaylib::coprocess
