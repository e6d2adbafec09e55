/*
 * Binds the logger on the first call and returns that same reference afterwards.
 */
#include "gatewaylib/apidef/package_log.hpp"

namespace orv::gatewaylib::apidef {

log::Logger& PackageLog() {
  static log::Logger& logger = log::Get();
  return logger;
}

}  // namespace orv::gatewaylib::apidef
