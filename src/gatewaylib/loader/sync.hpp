#pragma once
// The definitions a reload brings in, from the source the configuration names: the node API
// ("use_db_app_configs": db_app_conf_options.connection_string + "/system/apis" with the node
// secret), the management service over RPC ("slave_options.use_rpc", `rpc`; without it:
// "Can't connect RPC layer"), else the files of app_path. Forced auth and session providers are
// applied, and TCP or TLS APIs without a listen port are dropped.
#include <memory>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/loader/definition_source.hpp"
#include "gatewaylib/loader/rpc_source.hpp"

namespace orv::gatewaylib::loader {

Result<Definitions> SyncAPISpecs(const config::Config& conf, DashboardSource& dashboard,
                                 const RpcDefinitionSource* rpc = nullptr);

// "Is this node taking its keys over RPC": a forced auth provider with the "rpc" engine.
bool IsRPCMode(const config::Config& conf);

}  // namespace orv::gatewaylib::loader
