/*
 * Checks a policy before it is stored, loads it by id, and answers questions about the APIs its
 * access rights name. No API data is cached: FindApi reads the store at each call, within the
 * policy's organisation, and an empty OrgID widens that search to every organisation. AuthFacts
 * gathers three answers in one pass; GetAuthType, UseCertificate and OAuthEnabled each run that
 * pass and keep one member. IsOwnedBy rests on the API ownership check instead.
 */
#include "dashboard/keys/policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/apis/ownership.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::keys {
namespace {

using StoredApi = apis::ApiDefinition;

auto PolicyLog() { return orv::log::Get().WithField("prefix", "policies"); }

constexpr std::string_view kForeignApi =
    "a policy can only give access to APIs of its organisation";

// The stored API with this public id within the organisation (any, when it is empty).
std::optional<StoredApi> FindApi(std::string_view org_id, std::string_view api_id) {
  StoredApi api;
  if (!api.GetApiByAPIID(org_id, api_id)) return std::nullopt;
  return api;
}

// Policies name basic authentication "ba".
std::string PolicyLabel(std::string label) { return label == "basic" ? "ba" : label; }

// True when the API id is stored, but only under another organisation than `org_id`.
bool BelongsToOtherOrg(std::string_view org_id, std::string_view api_id) {
  // An empty org_id already makes FindApi search every organisation, so there is no other one to
  // find.
  if (org_id.empty()) return false;
  auto anywhere = FindApi({}, api_id);
  return anywhere && anywhere->APIDefinition.OrgID != org_id;
}

}  // namespace

Status Policy::validate() const {
  const auto& p = Partitions;
  // per_api excludes the other three, which combine freely: quota with rate_limit passes, per_api
  // with quota fails.
  if (p.PerAPI && (p.Quota || p.RateLimit || p.Acl))
    return Fail(std::string(kPerApiPartitionConflict));

  bool keyless = false;
  bool authenticated = false;
  for (const auto& [key, access] : AccessRights) {
    auto api = FindApi(OrgID, access.APIID);
    if (!api && BelongsToOtherOrg(OrgID, access.APIID)) return Fail(std::string(kForeignApi));
    // The map key and the right's APIID can differ, and apis() looks up by the key, so both are
    // checked. An id stored nowhere passes here.
    if (key != access.APIID && !FindApi(OrgID, key) && BelongsToOtherOrg(OrgID, key)) {
      return Fail(std::string(kForeignApi));
    }
    // An API that is not stored counts as authenticated, so beside a keyless one it breaks the
    // rule below.
    if (api && api->APIDefinition.UseKeylessAccess)
      keyless = true;
    else
      authenticated = true;
    if (keyless && authenticated) return Fail(std::string(kMixedKeylessPolicy));
  }

  // A namesake that is this very policy (an update carrying its own id) is no conflict; a
  // failed search is none either.
  Policy namesake;
  if (portal::PortalDBHandler{}.GetOneBySearchParam({{"org_id", OrgID}, {"name", Name}},
                                                    namesake) &&
      namesake.MID != MID) {
    PolicyLog().Debug("attempt to create a policy with a name already used: " + Name);
    return Fail(std::string(kPolicyNameUsed));
  }
  return Ok();
}

Status Policy::GetByID(std::string_view id, std::string_view org_id) {
  // Loaded apart and moved in only at the end, so a failure leaves this policy unchanged. A policy
  // of another organisation gives the same error as a missing one.
  Policy loaded;
  if (!portal::PortalDBHandler{}.GetById(id, loaded) ||
      (!org_id.empty() && loaded.OrgID != org_id)) {
    return Fail(fmt::format("can't find policy with given ID: {}", id), ErrorKind::kNotFound);
  }
  *this = std::move(loaded);
  return Ok();
}

PolicyApis Policy::apis() const {
  PolicyApis found;
  for (const auto& [key, access] : AccessRights) {
    if (auto api = FindApi(OrgID, key)) found.emplace(key, std::move(*api));
  }
  return found;
}

record::NullableList<std::string> Policy::GetAuthTypes(const PolicyApis& apis) {
  record::NullableList<std::string> labels;
  auto add = [&](std::string label) {
    label = PolicyLabel(std::move(label));
    // Compared after translation and kept in first-seen order: an API labelled "basic", then a
    // multiAuth one offering "basic" and "oauth", give "ba", "oauth".
    if (std::find(labels.begin(), labels.end(), label) == labels.end())
      labels.push_back(std::move(label));
  };
  for (const auto& [key, api] : apis) {
    std::string label = api.GetAuthType();
    if (label != "multiAuth") {
      add(std::move(label));
      continue;
    }
    for (auto& offered : api.AvailableAuthTypes()) {
      if (offered != "multiAuth") add(std::move(offered));
    }
  }
  return labels;
}

PolicyAuthFacts Policy::AuthFacts() const {
  PolicyAuthFacts facts;
  bool label_final = false;
  for (const auto& [key, access] : AccessRights) {
    auto api = FindApi(OrgID, key);
    if (api) {
      // Each stored API overwrites the label until one is "oauth": basic, oauth, basic ends as
      // "oauth", while without OAuth the last label stays. With no stored API the default "other"
      // remains.
      if (!label_final) {
        facts.auth_type = PolicyLabel(api->GetAuthType());
        label_final = facts.auth_type == "oauth";  // OAuth wins over every later label
      }
      facts.use_certificate |= api->APIDefinition.Auth.UseCertificate;
    }
    // OAuth is asked of the API the right names, which is the key's API unless they differ.
    if (access.APIID != key) api = FindApi(OrgID, access.APIID);
    facts.oauth_enabled |= api && api->APIDefinition.UseOauth2;
  }
  return facts;
}

// Each of these three looks up the APIs again; a caller that needs several answers saves queries
// with one AuthFacts.
std::string Policy::GetAuthType() const { return AuthFacts().auth_type; }

bool Policy::UseCertificate() const { return AuthFacts().use_certificate; }

bool Policy::OAuthEnabled() const { return AuthFacts().oauth_enabled; }

Status Policy::IsOwnedBy(const users::User& user) const {
  if (!config::Global()->EnableOwnership || AccessRights.empty()) return Ok();
  for (const auto& [key, access] : AccessRights) {
    // One owned API is enough, and the map key is what is checked, not the right's APIID.
    if (dashboard::apis::IsAPIOwner(user, key, nullptr)) return Ok();
  }
  return Fail(std::string(kNoPolicyApiAccess), ErrorKind::kPermissionDenied);
}

PolicyState Policy::State() const { return PolicyState(StateOfFlags(Active, IsInactive)); }

void Policy::SetState(std::string_view state) {
  const auto& values = PolicyStateValues();
  auto it = values.find(state);
  if (it == values.end()) return;
  Active = it->second.active;
  IsInactive = it->second.is_inactive;
}

}  // namespace orv::dashboard::keys
