/*
 * Computes the catalogue members that depend on policies and API definitions, looking these up on
 * each call. CalculateFields and MarshalJSON write the results into the catalogue's own entries,
 * whereas EntryJSON changes a copy. They also treat a missing policy differently: PolicyOrEmpty
 * yields an empty policy whose type replaces the stored one, while EntryJSON keeps the type the
 * entry already has.
 */
#include "dashboard/portalkeys/catalogue.hpp"

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/key_request_helper.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"

namespace orv::dashboard::portalkeys {
namespace {

// The entry's policy, or an empty one when it cannot be read.
keys::Policy PolicyOrEmpty(std::string_view policy_id) {
  keys::Policy policy;
  // A fresh policy is returned on failure, so nothing a failed read may have left in `policy` gets
  // out.
  if (!portal::PortalDBHandler{}.GetById(policy_id, policy)) return keys::Policy{};
  return policy;
}

// Every API of the policy is stored in the organisation and keyless; a policy without access
// rights leaves the stored answer.
void RefreshKeyless(APIDescription& entry, const keys::Policy& policy, std::string_view org_id) {
  if (policy.AccessRights.empty()) return;
  // The first API that is not found or needs a key settles the answer as false; true stands only
  // if the loop reaches its end.
  for (const auto& [api_id, access] : policy.AccessRights) {
    apis::ApiDefinition api;
    if (!api.GetApiByAPIID(org_id, api_id) || !api.APIDefinition.UseKeylessAccess) {
      entry.IsKeyless = false;
      return;
    }
    entry.IsKeyless = true;
  }
}

}  // namespace

void ApiCatalogue::CalculateFields() {
  for (auto& entry : APIS) entry.AuthType = PolicyOrEmpty(entry.PolicyID).GetAuthType();
}

std::string ApiCatalogue::MarshalJSON() {
  for (auto& entry : APIS) {
    const keys::Policy policy = PolicyOrEmpty(entry.PolicyID);
    entry.AuthType = policy.GetAuthType();
    RefreshKeyless(entry, policy, OrgId);
  }
  // The cast selects the base record's JSON form for all members; "apis" is then replaced by the
  // entries' own forms.
  record::Json json = record::ToJsonValue(static_cast<const portal::ApiCatalogueRecord&>(*this));
  record::Json shown = record::Json::array();
  // EntryJSON looks the policy up again. If that fails, it shows the type the loop above has just
  // set, not the one originally stored.
  for (const auto& entry : APIS) shown.push_back(record::ParseEncodedJson(EntryJSON(entry)));
  json["apis"] = std::move(shown);
  return record::ToJson(json);
}

std::optional<APIDescription> ApiCatalogue::APIDescriptionByPolicy(
    std::string_view policy_id) const {
  for (const auto& entry : APIS) {
    if (entry.PolicyID == policy_id) return entry;
  }
  // Only a policy of the catalogue's own organisation stands in for a missing entry.
  keys::Policy policy;
  // An empty OrgId is turned away before the lookup, so the policy is never searched for without
  // an organisation.
  if (OrgId.empty() || !policy.GetByID(policy_id, OrgId)) return std::nullopt;
  return APIDescription{.Name = policy.Name, .PolicyID = std::string(policy_id)};
}

Result<std::string> GetAuthMethodFromCatalogueEntries(std::string_view policy_id) {
  auto policy = keys::KeyRequestHelper{}.GetPolicyIfExists(policy_id);
  // Any failed lookup ends in this one not-found error, whatever its cause.
  if (!policy) return Fail(std::string(kNoPolicyFound), ErrorKind::kNotFound);
  return policy->GetAuthType();
}

std::string EntryJSON(const APIDescription& entry) {
  APIDescription shown = entry;
  if (auto policy = keys::KeyRequestHelper{}.GetPolicyIfExists(entry.PolicyID)) {
    shown.AuthType = policy->GetAuthType();
  }
  return record::ToJson(shown);
}

APIDescriptionList FilterCatalogueEntries(const APIDescriptionList& entries,
                                          const users::User& user) {
  if (!config::Global()->EnableOwnership) return entries;
  APIDescriptionList kept;
  for (const auto& entry : entries) {
    auto policy = keys::KeyRequestHelper{}.GetPolicyIfExists(entry.PolicyID);
    // The null test comes first because an entry whose policy is gone has no owner to ask;
    // IsOwnedBy counts as true when it reports no error.
    if (!policy || policy->IsOwnedBy(user)) kept.push_back(entry);
  }
  return kept;
}

}  // namespace orv::dashboard::portalkeys
