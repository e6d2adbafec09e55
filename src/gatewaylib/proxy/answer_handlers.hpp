#pragma once
// The API's response handlers on an answer held whole (an upstream's, or the GraphQL engine's),
// with the request's session (an empty one for a keyless request). A failure other than a
// response hook's is logged and the answer goes on.
#include "gatewaylib/middleware/response_chain.hpp"
#include "gatewaylib/proxy/api_runtime.hpp"

namespace orv::gatewaylib::proxy {

// True when a response hook has written the reply itself: the answer is not to be sent.
bool RunResponseHandlers(const ApiRuntime& api, middleware::Exchange& x,
                         middleware::UpstreamResponse& answer);

}  // namespace orv::gatewaylib::proxy
