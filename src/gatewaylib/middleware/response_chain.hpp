#pragma once
// An API's response handlers: the steps that run on the upstream's answer before it is
// relayed to the client, in the API's order.
//
//   auto [abort, error] = handleResponseChain(api_handlers, x, answer, session);
//   if (abort) return;   // a response hook has written the reply itself
//
// A handler that fails stops the chain. When it is the plug-in response hook
// ("CustomMiddlewareResponseHook"), its HandleError writes the reply and the caller stops the
// request; any other failure is the caller's to log, and the answer goes on.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::user {
struct SessionState;
}

namespace orv::gatewaylib::middleware {

inline constexpr std::string_view kCustomMiddlewareResponseHook = "CustomMiddlewareResponseHook";

// The upstream's answer as the handlers see and change it, held whole.
struct UpstreamResponse {
  int& status;
  platform::http::Headers& headers;
  std::string& body;
};

class OrvResponseHandler {
 public:
  virtual ~OrvResponseHandler() = default;
  // Writes the reply of a handler that failed (the plug-in hook's).
  virtual void HandleError(Exchange& exchange) = 0;
  // `session` is the request's key session, or an empty one for a keyless request.
  virtual Status HandleResponse(Exchange& exchange, UpstreamResponse& answer,
                                const user::SessionState& session) = 0;
  // Once, when the API's chain is built; an error keeps the API from loading.
  virtual Status Init(const Json& config, const ApiContext& api) = 0;
  virtual std::string Name() const = 0;
};

using ResponseHandlers = std::vector<std::shared_ptr<OrvResponseHandler>>;

// (abort the request, the first handler's error).
std::pair<bool, Status> handleResponseChain(const ResponseHandlers& handlers, Exchange& exchange,
                                            UpstreamResponse& answer,
                                            const user::SessionState& session);

// One handler on the answer; spans around it come with the tracer.
Status handleResponse(OrvResponseHandler& handler, Exchange& exchange, UpstreamResponse& answer,
                      const user::SessionState& session);

}  // namespace orv::gatewaylib::middleware
