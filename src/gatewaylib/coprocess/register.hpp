#pragma once
// The co-process hooks in an API's chains: the request steps of the hook rows (pre, custom key
// check, post-key-auth, post) and the response hooks of the response chain.
#include <memory>
#include <string_view>

#include "gatewaylib/middleware/error_handler.hpp"
#include "gatewaylib/middleware/response_chain.hpp"
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::coprocess {

// Registers the hook rows' factories (co-process steps, native plug-in steps for "goplugin",
// none for the JavaScript driver) and the response processor "custom_mw_res_hook".
void RegisterSteps(middleware::StepTable& table);

// One CustomMiddlewareResponseHook per `response` definition of an API with a co-process
// driver, initialised; empty for other drivers.
middleware::ResponseHandlers ResponseHooks(
    const middleware::ApiContext& api, std::shared_ptr<const middleware::ErrorTemplates> templates);

// The name under which an API lists a response hook among its response processors, where it
// runs at its place in their order.
inline constexpr std::string_view kResponseHookProcessor = "custom_mw_res_hook";

// The CustomMiddlewareResponseHook of a "custom_mw_res_hook" processor, initialised: its
// options are the hook's definition ({"name", "raw_body_only"}), the driver is the API's. An
// error when the options are not a definition naming a hook, or when the API's driver is not a
// co-process one (JavaScript and native plug-ins have no response hooks).
Result<std::shared_ptr<middleware::OrvResponseHandler>> ResponseHookProcessor(
    const middleware::Json& options, const middleware::ApiContext& api,
    std::shared_ptr<const middleware::ErrorTemplates> templates);

}  // namespace orv::gatewaylib::coprocess
