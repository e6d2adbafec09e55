#pragma once
// A kept answer (the response cache's) written as the proxy writes an upstream's, and recorded
// as a request answered in no time.
#include "gatewaylib/middleware/proxy_callbacks.hpp"
#include "gatewaylib/proxy/api_runtime.hpp"

namespace orv::gatewaylib::proxy {

void WriteStoredAnswer(middleware::Exchange& x, const ApiRuntime& api,
                       middleware::StoredAnswer& stored);

}  // namespace orv::gatewaylib::proxy
