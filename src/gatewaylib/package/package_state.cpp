/*
 * Sets up the library's process-wide state in a fixed order. The session cache and updater are
 * requested only so that they exist from then on; the returned object itself owns just the
 * temporary folder.
 */
#include "gatewaylib/package/package_state.hpp"

#include "gatewaylib/middleware/orv_errors.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::package {

std::unique_ptr<PackageState> PackageState::Init() {
  (void)session::SessionCache();
  (void)session::ProcessSessionUpdater();
  // Filling only an empty table keeps messages that a node has already installed.
  if (middleware::OrvErrors()->empty()) {
    middleware::InstallOrvErrors(middleware::BuildOrvErrors({}));
  }
  std::unique_ptr<PackageState> state(new PackageState());
  if (state->temp_dir().empty()) {
    log::Get().WithField("prefix", "main").Warning("could not make the temporary folder");
  }
  return state;
}

}  // namespace orv::gatewaylib::package
