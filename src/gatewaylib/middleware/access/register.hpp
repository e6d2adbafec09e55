#pragma once
// The access family's steps in the request step table.
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::access {

// VersionCheck, the IP lists, KeyExpired, AccessRightsCheck, GranularAccessMiddleware.
void RegisterSteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::access
