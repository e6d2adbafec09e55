#pragma once
// The policies of a worker node: from the management service over the RPC link, or, while the
// link is in emergency mode, from the node's encrypted backup of the last list received.
//
//   RpcPolicySource source{.link = &rpc::RpcLink::Global(), .store = store, .backups = b};
//   auto policies = LoadPoliciesFromRPC(conf.SlaveOptions.RPCKey, source);
#include <memory>
#include <string>
#include <string_view>

#include "gatewaylib/rpc/load_source.hpp"
#include "gatewaylib/session/policies.hpp"

namespace orv::gatewaylib::session {

using RpcPolicySource = rpc::RpcLoadSource;

// A JSON list of policies in the gateway's own form, each stored under the hex of its "_id"
// (a later duplicate replaces an earlier one). Any policy that does not decode fails the list.
Result<PolicyMap> ParsePoliciesFromRPC(std::string_view text);

// In emergency mode: the backup. Otherwise the organisation's policies from the service, saved
// as the backup (a backup that cannot be written is logged; the policies are used). Errors:
// "Policies backup: Failed connecting to database", a list that does not decode (logged
// "Failed decode: "), in emergency mode the backup's.
Result<PolicyMap> LoadPoliciesFromRPC(const std::string& org_id, const RpcPolicySource& source);

// The policies of the node's backup.
Result<PolicyMap> LoadPoliciesFromRPCBackup(const rpc::RpcBackups& backups);

}  // namespace orv::gatewaylib::session
