#include "gatewaylib/middleware/access/register.hpp"

#include "gatewaylib/middleware/access/version_check.hpp"

namespace orv::gatewaylib::middleware::access {

void RegisterSteps(StepTable& table) {
  table.Register(kVersionCheck, [](const StepBuild& build) {
    return std::make_shared<VersionCheck>(build.api->spec);
  });
}

}  // namespace orv::gatewaylib::middleware::access
