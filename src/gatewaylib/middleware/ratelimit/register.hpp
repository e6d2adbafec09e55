#pragma once
// The limit steps in the request step table: the organisation monitor, the key's rate limit
// and quota, and the API-wide rate limit. (The node's request count, RateCheckMW's row, is made
// by the front for every request an API serves: as a step of every chain it would cost each
// keyless request a step's dispatch.)
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

void RegisterSteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::ratelimit
