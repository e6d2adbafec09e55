/*
 * Runs response handlers in order over one shared answer, so each sees the changes of those before
 * it. The first failure ends the loop, and the failing handler's name decides whether the request
 * is aborted.
 */
#include "gatewaylib/middleware/response_chain.hpp"

namespace orv::gatewaylib::middleware {

std::pair<bool, Status> handleResponseChain(const ResponseHandlers& handlers, Exchange& exchange,
                                            UpstreamResponse& answer,
                                            const user::SessionState& session) {
  for (const auto& handler : handlers) {
    Status handled = handleResponse(*handler, exchange, answer, session);
    // A Status is true on success, so only failures get past this line.
    if (handled) continue;
    if (handler->Name() == kCustomMiddlewareResponseHook) {
      handler->HandleError(exchange);
      return {true, handled};
    }
    return {false, handled};
  }
  return {false, Ok()};
}

Status handleResponse(OrvResponseHandler& handler, Exchange& exchange, UpstreamResponse& answer,
                      const user::SessionState& session) {
  return handler.HandleResponse(exchange, answer, session);
}

}  // namespace orv::gatewaylib::middleware
