/*
 * Compares three configured secrets with their shipped defaults and logs a warning for each match.
 * It only reports: nothing is returned, so the caller cannot tell from it whether a default was
 * found.
 */
#include "dashboard/startup/default_secrets.hpp"

#include "lib/log/logger.hpp"

namespace orv::dashboard::startup {

void CheckDefaultSecrets(const config::Config& conf) {
  auto log = orv::log::Get().WithField("prefix", "main");
  auto warn = [&](std::string_view key) {
    log.Warning("Default " + std::string(key) + " should be changed for production use.");
  };
  if (conf.OrvApi.Secret == kDefaultOrvApiSecret) warn("orv_api_config.secret");
  if (conf.AdminSecret == kDefaultAdminSecret) warn("admin_secret");
  if (conf.NodeSecret == kDefaultNodeSecret) warn("shared_node_secret");
}

}  // namespace orv::dashboard::startup
