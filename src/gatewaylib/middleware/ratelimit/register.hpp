#pragma once
// The limit steps in the request step table: the node's request count, the organisation
// monitor, the key's rate limit and quota, and the API-wide rate limit.
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

void RegisterSteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::ratelimit
