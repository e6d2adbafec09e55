#pragma once
// The designer's forwarders to the gateway deployment named by orv_api_config.
#include <string>

#include "config/config.hpp"
#include "dashboard/web/context.hpp"

namespace orv::dashboard::apis::api {

// Sends the caller's request to `target` + "/" with the gateway's secret as the only
// credential, and answers with the gateway's answer (502 when it cannot be reached, 500
// "Failed to parse URL" when `target` is no usable address).
void ForwardToGateway(web::Context& ctx, const config::OrvApi& gateway, const std::string& target);

}  // namespace orv::dashboard::apis::api
