#pragma once
// The definition package's logger: the shared logger, taken once.
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::apidef {

log::Logger& PackageLog();

}  // namespace orv::gatewaylib::apidef
