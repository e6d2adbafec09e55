/*
 * Prepares process-wide state at node start: trusted proxies, named errors, warnings for secrets
 * left at their default, then tracing and New Relic. Only a failure of the trusted proxies is
 * returned, and they go first, so a refused list leaves the later steps undone.
 */
#include "gatewaylib/startup/start_packages.hpp"

#include "gatewaylib/trace/manager.hpp"
#include "gatewaylib/trace/newrelic.hpp"

#include "gatewaylib/middleware/orv_errors.hpp"
#include "gatewaylib/request/real_ip.hpp"
#include "platform/process/cpus.hpp"

namespace orv::gatewaylib::startup {

// Built on the first call and shared afterwards. Initialisation of a function-local static is
// thread-safe, so concurrent first callers get the same finished object.
const config::Config& CheckupDefaults() {
  static const config::Config defaults = [] {
    config::Config made;
    made.Secret = std::string(kBuiltInDefaultSecret);
    made.NodeSecret = std::string(kBuiltInDefaultSecret);
    made.AnalyticsConfig.PoolSize = static_cast<int>(platform::process::UsableCpus());
    return made;
  }();
  return defaults;
}

log::Entry DnsCacheLog() { return log::Get().WithField("prefix", "dnscache"); }

const std::map<std::string, std::vector<std::string>>& DomainsToAddresses() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"host1.", {"127.0.0.1"}}, {"host2.", {"127.0.0.1"}}, {"host3.", {"127.0.0.1"}}};
  return table;
}

Status InitStartupPackages(const config::Config& conf) {
  if (auto trusted = request::InstallTrustedProxies(conf.TrustedProxies); !trusted) {
    return Fail("trusted_proxies: " + trusted.error().message, ErrorKind::kInvalidArgument);
  }
  middleware::InstallOrvErrors(middleware::BuildOrvErrors(conf.OverrideMessages));

  log::Entry checkup = log::Get().WithField("prefix", "checkup");
  const auto& defaults = CheckupDefaults();
  // Secrets are compared by exact text. The message names only the setting, since logging the
  // value would disclose it.
  if (conf.Secret == defaults.Secret) {
    checkup.Warning("secret is still the built-in default: set a secret of your own");
  }
  if (conf.NodeSecret == defaults.NodeSecret) {
    checkup.Warning("node_secret is still the built-in default: set a secret of your own");
  }
  trace::SetUp(conf.Tracing);
  trace::SetUpNewRelic(conf.NewRelic);
  return Ok();
}

}  // namespace orv::gatewaylib::startup
