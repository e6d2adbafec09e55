/*
 * Chooses one definition source, applies the node's forced providers to what it returns and
 * filters out definitions that cannot listen. The database setting is tested first, so it wins
 * when RPC is enabled as well. A failed dashboard or RPC fetch returns its error before any
 * definition is touched.
 */
#include "gatewaylib/loader/sync.hpp"

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::loader {

Result<Definitions> SyncAPISpecs(const config::Config& conf, DashboardSource& dashboard,
                                 const RpcDefinitionSource* rpc) {
  auto log = log::Get().Base();
  Definitions received;
  if (conf.UseDBAppConfigs) {
    auto fetched =
        dashboard.Fetch(conf.DBAppConfOptions.ConnectionString + "/system/apis", conf.NodeSecret);
    if (!fetched) {
      log.Error("failed to load API specs: " + fetched.error().message);
      return std::unexpected(fetched.error());
    }
    log.Debug("Downloading API Configurations from Dashboard Service");
    received = std::move(*fetched);
  } else if (conf.SlaveOptions.UseRPC) {
    log.Debug("Using RPC Configuration");
    if (!rpc) return Fail("Can't connect RPC layer", ErrorKind::kUnavailable);
    auto fetched = FromRPC(conf, *rpc);
    if (!fetched) return std::unexpected(fetched.error());
    received = std::move(*fetched);
  } else {
    received = FromDir(conf.AppPath);
  }
  // Counts what was received, before the filter: three definitions with one TCP API lacking a port
  // log 3 and return 2.
  log.Info("Detected " + std::to_string(received.size()) + " APIs");
  Definitions kept;
  for (auto& definition : received) {
    if (conf.AuthOverride.ForceAuthProvider) {
      // Replaces the API's whole provider setting, not just the fields the override fills in.
      definition->AuthProvider = conf.AuthOverride.AuthProvider;
    }
    if (conf.AuthOverride.ForceSessionProvider) {
      definition->SessionProvider = conf.AuthOverride.SessionProvider;
    }
    // Only these two protocols need a port of their own here; a definition with any other protocol
    // is kept with port 0.
    if ((definition->Protocol == "tcp" || definition->Protocol == "tls") &&
        definition->ListenPort == 0) {
      log.Info("Skipping loading spec:\"" + definition->Name +
               "\" because it failed validation with error:missing listening port");
      continue;
    }
    kept.push_back(std::move(definition));
  }
  return kept;
}

// Both parts are needed: an "rpc" engine in the override has no effect unless the override is
// forced.
bool IsRPCMode(const config::Config& conf) {
  return conf.AuthOverride.ForceAuthProvider &&
         conf.AuthOverride.AuthProvider.StorageEngine == "rpc";
}

}  // namespace orv::gatewaylib::loader
