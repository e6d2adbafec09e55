#pragma once
// API definitions of a worker node: from the management service over the RPC link, or, while
// the link is in emergency mode, from the node's encrypted backup of the last ones received.
//
//   RpcDefinitionSource source{.link = &rpc::RpcLink::Global(), .store = store, .backups = b};
//   auto definitions = FromRPC(conf, source);   // org id: slave_options.rpc_key
#include <memory>
#include <string_view>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/loader/definition_source.hpp"
#include "gatewaylib/rpc/load_source.hpp"

namespace orv::gatewaylib::loader {

using RpcDefinitionSource = rpc::RpcLoadSource;

// In emergency mode: the backup. Otherwise the definitions of the organisation
// slave_options.rpc_key (and the node's tags when it is segmented), saved as the backup once a
// login has succeeded (a backup that cannot be written is logged; the definitions are loaded).
// Errors: "Can't connect RPC layer", in emergency mode the backup's, ProcessRPCDefinitions'.
Result<Definitions> FromRPC(const config::Config& conf, const RpcDefinitionSource& source);

// A JSON list of definitions in their stored form, each turned back into its API form (and,
// with slave_options.bind_to_slugs, listening on "/" + its slug). Any definition that does not
// decode fails the whole list: a field that failed to decode may be the one that secures it.
Result<Definitions> ProcessRPCDefinitions(std::string_view text, const config::Config& conf);

// The definitions of the node's backup.
Result<Definitions> LoadDefinitionsFromRPCBackup(const rpc::RpcBackups& backups,
                                                 const config::Config& conf);

}  // namespace orv::gatewaylib::loader
