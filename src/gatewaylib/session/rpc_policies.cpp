/*
 * Turns the policy list received over RPC into a PolicyMap, and falls back to the node's backup
 * while the link is in emergency mode. Both routes go through ParsePoliciesFromRPC, so a backup is
 * read by the same rules as a live list. The received text is saved as the backup only after it
 * has parsed, which keeps a broken list from replacing a good backup.
 */
#include "gatewaylib/session/rpc_policies.hpp"

#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::session {
namespace {

log::Entry RpcPolicyLog() { return log::Get().WithField("prefix", "policy"); }

}  // namespace

Result<PolicyMap> ParsePoliciesFromRPC(std::string_view text) {
  auto list = record::ParseJsonOrDiscarded(text);
  if (list.is_discarded() || !list.is_array()) {
    return Fail("the policies received over RPC are not a JSON list", ErrorKind::kInvalidArgument);
  }
  PolicyMap policies;
  for (const auto& item : list) {
    user::Policy policy;
    if (auto decoded = record::FromJsonValue(item, policy); !decoded) {
      return Fail(decoded.error().message, ErrorKind::kInvalidArgument);
    }
    // Replaces whatever "id" the item carried, so the map key and the policy's ID are the same hex
    // string. Explicit ids play no part on this path.
    policy.ID = policy.MID.Hex();
    // A separate copy of the key, because the policy is moved into the map in the same call.
    std::string id = policy.ID;
    // The last of several equal ids wins: rates 5 and then 7 under one "_id" leave 7. The
    // dashboard loader does the opposite and keeps the first.
    policies.insert_or_assign(std::move(id), std::move(policy));
  }
  return policies;
}

Result<PolicyMap> LoadPoliciesFromRPCBackup(const rpc::RpcBackups& backups) {
  auto text = backups.Load(rpc::BackupKind::kPolicies);
  if (!text) return std::unexpected(text.error());
  auto policies = ParsePoliciesFromRPC(*text);
  if (!policies) RpcPolicyLog().WithError(policies.error().message).Error("Failed decode: ");
  return policies;
}

Result<PolicyMap> LoadPoliciesFromRPC(const std::string& org_id, const RpcPolicySource& source) {
  // Checked before connecting, so in emergency mode the store is not used at all.
  if (source.link->EmergencyMode()) return LoadPoliciesFromRPCBackup(*source.backups);
  if (!source.store->Connect()) {
    return Fail("Policies backup: Failed connecting to database", ErrorKind::kUnavailable);
  }
  std::string text = source.store->GetPolicies(org_id);
  auto policies = ParsePoliciesFromRPC(text);
  if (!policies) {
    RpcPolicyLog().Error("Failed decode: " + policies.error().message + " " + text);
    // Returns before the save, so the earlier backup is left as it was.
    return policies;
  }
  // The backup is the node's emergency copy, kept in its own Redis, which a worker node may
  // lack: the policies just received are used all the same.
  if (auto saved = source.backups->Save(rpc::BackupKind::kPolicies, text); !saved) {
    RpcPolicyLog().Error(saved.error().message);
  }
  return policies;
}

}  // namespace orv::gatewaylib::session
