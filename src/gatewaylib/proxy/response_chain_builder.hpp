#pragma once
// The response handlers of an API, made once per load from its `response_processors` in
// their order, each by the factory its name is registered with (RequestSteps) and initialised
// with its entry's options ("custom_mw_res_hook": a plug-in response hook, whose failure
// `templates` answer). A name this build has no handler for, or
// a handler whose options do not decode, is logged at error level and keeps the API from
// loading: an API is never served without the handlers it asks for.
#include "gatewaylib/middleware/error_handler.hpp"
#include "gatewaylib/middleware/response_chain.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::proxy {

Result<middleware::ResponseHandlers> createResponseMiddlewareChain(
    const std::shared_ptr<const middleware::ApiContext>& api, const log::Entry& log,
    std::shared_ptr<const middleware::ErrorTemplates> templates);

}  // namespace orv::gatewaylib::proxy
