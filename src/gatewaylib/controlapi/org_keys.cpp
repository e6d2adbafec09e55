/*
 * Serves the organisation session records (read, list, write, delete) and replaces the policies of
 * a key addressed by its hash. OrgHandler picks an operation by HTTP method and
 * PolicyUpdateHandler decodes a policy change; the functions they call return an Answer, which the
 * handler then writes out. Organisation records go through services.org_keys, hashed keys through
 * services.keys. An organisation counts as known when a loaded API carries its id, and
 * SupressDefaultOrgStore decides whether writes and deletes may go on without one.
 */
#include "gatewaylib/controlapi/org_keys.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/storage/key_hash.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

// HandleGetOrgDetail gives this same answer for an organisation without APIs and for a missing
// record; only the second case is logged.
Answer OrgNotFound() { return ErrorAnswer(404, "Org not found"); }

// The field name varies by operation: reads and writes log the id as "org", deletes as "key".
log::Entry OrgLog(const std::string& field, const std::string& org_id) {
  return ApiLog().WithField(field, org_id);
}

}  // namespace

// Returns the first loaded API of the organisation, or null if there is none. The callers below
// only test for null, so which of several APIs is found does not matter to them.
std::shared_ptr<const apidef::APIDefinition> GetSpecForOrg(const NodeServices& services,
                                                           const std::string& org_id) {
  auto world = services.apis();
  for (const auto& loaded : world->apis) {
    if (loaded.definition->OrgID == org_id) return loaded.definition;
  }
  return nullptr;
}

// An empty org_id matches every loaded API rather than none. Ids come in load order, and an
// unknown organisation gives an empty list.
std::vector<std::string> GetApisIdsForOrg(const NodeServices& services, const std::string& org_id) {
  std::vector<std::string> ids;
  auto world = services.apis();
  for (const auto& loaded : world->apis) {
    if (org_id.empty() || loaded.definition->OrgID == org_id) {
      ids.push_back(loaded.definition->APIID);
    }
  }
  return ids;
}

// Decodes the body, checks the organisation, optionally resets the quota and then writes the
// session. The record is written from the body alone, without merging in what was stored before.
Answer HandleOrgAddOrUpdate(const NodeServices& services, const std::string& org_id,
                            platform::http::Request& request) {
  user::SessionState session;
  // Decoding comes before any store call, so a malformed body changes nothing.
  if (auto decoded = DecodeFirst(request.body, session); !decoded) {
    log::Get().Error("Couldn't decode new session object: " + decoded.error().message);
    return ErrorAnswer(400, "Request malformed");
  }
  if (!GetSpecForOrg(services, org_id)) {
    log::Get().Warning("Couldn't find org session store in active API list");
    // An unknown organisation is refused only when the default store is suppressed; otherwise the
    // warning is logged and the write goes ahead.
    if (config::Global()->SupressDefaultOrgStore) {
      return ErrorAnswer(404, "No such organisation found in Active API list");
    }
  }
  auto& store = *services.org_keys;
  // The reset has to come before UpdateSession, because the new QuotaRenews is saved as part of
  // the session.
  if (request.Query("reset_quota") == "1") {
    store.ResetQuota(org_id, session, false);
    // The next renewal is counted from now: at 1000 with a rate of 3600 it becomes 4600, replacing
    // any value sent in the body.
    session.QuotaRenews = NowUnix() + session.QuotaRenewalRate;
    // The counter is kept in the quota store under the hashed id, so it is removed separately from
    // the session.
    services.quotas->RemoveSession(org_id, "quota-" + storage::HashKey(org_id), false);
  }
  if (auto written = store.UpdateSession(org_id, session, 0, false); !written) {
    return ErrorAnswer(500, "Error writing to key store " + written.error().message);
  }
  OrgLog("org", org_id).WithField("status", "ok").Info("New organization key added or updated.");
  // Action follows the HTTP method, not the earlier state: a PUT reports "modified" even if no
  // record existed.
  return Reply(200, ApiModifyKeySuccess{.Key = org_id,
                                        .Status = "ok",
                                        .Action = request.method == "POST" ? "added" : "modified"});
}

// Needs both a loaded API of the organisation and a stored record. Unlike writing and deleting, it
// does not consult SupressDefaultOrgStore.
Answer HandleGetOrgDetail(const NodeServices& services, const std::string& org_id) {
  if (!GetSpecForOrg(services, org_id)) return OrgNotFound();
  // An organisation's record is keyed by its own id, hence the same value for both arguments.
  auto session = services.org_keys->SessionDetail(org_id, org_id, false);
  if (!session) {
    OrgLog("org", org_id)
        .WithField("status", "fail")
        .WithField("err", "not found")
        .Error("Failed retrieval of record for ORG ID.");
    return OrgNotFound();
  }
  OrgLog("org", org_id).WithField("status", "ok").Info("Retrieved record for ORG ID.");
  return Reply(200, *session);
}

Answer HandleGetAllOrgKeys(const NodeServices& services, const std::string& filter) {
  // With no API loaded at all the answer is a 404, not an empty list.
  if (services.apis()->apis.empty()) return ErrorAnswer(404, "ORG not found");
  ApiAllKeys reply;
  for (auto& name : services.org_keys->Sessions(filter)) {
    // Entries with these prefixes are not organisation records and are left out of the reply.
    if (name.starts_with("quota-") || name.starts_with("rate-limit-")) continue;
    reply.APIKeys.push_back(std::move(name));
  }
  return Reply(200, reply);
}

Answer HandleDeleteOrgKey(const NodeServices& services, const std::string& org_id) {
  // Without an API of the organisation the record can only be in the default store.
  bool default_store = !config::Global()->SupressDefaultOrgStore && !services.apis()->apis.empty();
  // Refused only if both conditions fail. With the default store allowed and any API loaded, even
  // one of another organisation, the delete goes on.
  if (!GetSpecForOrg(services, org_id) && !default_store) {
    OrgLog("key", org_id)
        .WithField("status", "fail")
        .WithField("err", "not found")
        .Error("Failed to delete org key.");
    return OrgNotFound();
  }
  if (!services.org_keys->RemoveSession(org_id, org_id, false)) {
    return ErrorAnswer(400, "Failed to remove the key");
  }
  OrgLog("key", org_id).WithField("status", "ok").Info("Org key deleted.");
  return Reply(200, ApiModifyKeySuccess{.Key = org_id, .Status = "ok", .Action = "deleted"});
}

// Loads the session by its hash, swaps its policies and writes it back. The rest of the session
// apart from LastUpdated is kept, because the loaded object itself is saved.
Answer HandleUpdateHashedKey(const NodeServices& services, const std::string& key_hash,
                             std::vector<std::string> policies) {
  // Builds a fresh entry for each failure, so the two error paths share the same fields.
  auto fail_log = [&] {
    return ApiLog().WithField("key", config::ObfuscateKey(key_hash)).WithField("status", "fail");
  };
  auto session = services.keys->SessionDetail("", key_hash, true);
  if (!session) {
    fail_log().Error("Failed to update hashed key.");
    return ErrorAnswer(404, "Key not found");
  }
  session->LastUpdated = NowUnixText();
  // The single policy id is cleared so that the new list is the only source of policies. The list
  // replaces the old one, so an empty one leaves the key without policies.
  session->ApplyPolicyID.clear();
  session->ApplyPolicies = record::NullableList<std::string>(std::move(policies));
  if (auto written = services.keys->UpdateSession(key_hash, *session, 0, true); !written) {
    fail_log().WithField("err", written.error().message).Error("Failed to update hashed key.");
    return ErrorAnswer(500, "Could not write key data");
  }
  ApiLog().WithField("key", key_hash).WithField("status", "ok").Info("Updated hashed key.");
  return Reply(200, ApiModifyKeySuccess{.Key = key_hash, .Status = "ok", .Action = "updated"});
}

// Picks the operation by method and writes its answer in one place at the end.
void OrgHandler(const NodeServices& services, platform::http::Request& request,
                platform::http::Response& response) {
  std::string org_id(request.Param("keyName"));
  Answer answer;
  if (request.method == "GET") {
    // Without a key name a GET lists the stored records, narrowed by the filter parameter.
    answer = org_id.empty() ? HandleGetAllOrgKeys(services, request.Query("filter"))
                            : HandleGetOrgDetail(services, org_id);
  } else if (request.method == "POST" || request.method == "PUT") {
    answer = HandleOrgAddOrUpdate(services, org_id, request);
  } else if (request.method == "DELETE") {
    answer = HandleDeleteOrgKey(services, org_id);
  } else {
    // Returns early because this handler fills the response itself; there is no Answer to write.
    return MethodNotAllowedHandler(response);
  }
  DoJSONWrite(response, answer);
}

// Turns the decoded body into one policy list and passes it on with the hash from the path.
void PolicyUpdateHandler(const NodeServices& services, platform::http::Request& request,
                         platform::http::Response& response) {
  log::Get().Warning("Hashed key change request detected!");
  PolicyUpdateObj update;
  if (!DecodeFirst(request.body, update)) {
    return DoJSONWrite(response, ErrorAnswer(400, "Couldn't decode instruction"));
  }
  std::vector<std::string> policies(update.ApplyPolicies.begin(), update.ApplyPolicies.end());
  // The single Policy goes after the list without a check for duplicates: ["a","b"] with "c" gives
  // a, b, c. A body with neither field yields an empty list, which clears the key's policies.
  if (!update.Policy.empty()) policies.push_back(update.Policy);
  DoJSONWrite(response,
              HandleUpdateHashedKey(services, std::string(request.Param("keyName")), policies));
}

}  // namespace orv::gatewaylib::controlapi
