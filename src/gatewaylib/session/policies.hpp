#pragma once
// The node's security policies: loading them from a policy file or from the management
// server's node API, and the process-wide map they are read from.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/rpc/load_source.hpp"
#include "gatewaylib/user/policy.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::session {

using PolicyMap = std::map<std::string, user::Policy>;

// A policy in the stored form: its access rights read as user::DBAccessDefinition.
Result<user::Policy> DecodeDBPolicy(const record::Json& stored);

// Policy id -> policy from a JSON file in the gateway's own form. A file that cannot be read
// or does not decode completely gives none (logged): a policy half read could grant more or
// less than it says.
std::optional<PolicyMap> LoadPoliciesFromFile(const std::string& path);

// The node API's policy list: GET <endpoint> with the node secret, the node id (config::NodeID)
// and the service nonce; policies keyed by the hex of "_id", or by their own "id" when
// `allow_explicit` is set and it is not empty (the first of duplicates kept). None on any
// failure (logged); a refusal (403) also asks the node to register again (config::ReLogin).
std::optional<PolicyMap> LoadPoliciesFromDashboard(const std::string& endpoint,
                                                   const std::string& secret, bool allow_explicit);

// The policies in force (empty until a sync installs some).
std::shared_ptr<const PolicyMap> Policies();
void SetPolicies(PolicyMap policies);

using RpcPolicySource = rpc::RpcLoadSource;

// Loads the policies from the source the configuration names ("rpc": the management service
// over `rpc`, for the organisation slave_options.rpc_key; "service": the node API at
// policy_connection_string + "/system/policies"; otherwise the file policy_record_name, or
// nothing when that is empty) and installs them when some were found. Returns how many were
// found; the RPC source's error also when it found some. "rpc" without `rpc`: an error.
Result<std::size_t> SyncPolicies(const config::Config& conf, const RpcPolicySource* rpc = nullptr);

}  // namespace orv::gatewaylib::session
