// A key request's check, ownership and JSON form. Generating credentials is in
// key_generation.cpp.
#include "dashboard/portalkeys/key_request.hpp"

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/key_request_helper.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::portalkeys {
namespace {

Status KeyRequestError(std::string_view text, ErrorKind kind) {
  return Fail(std::string(text), kind);
}

}  // namespace

// A request with a Version is judged by its policies alone, one without by ForAPI alone. The loop
// stops at the first bad id, so [token policy, keyless policy] is refused at its second entry, and
// a look-up error is passed on unchanged.
Status KeyRequest::validate() const {
  if (!Version.empty()) {
    for (const auto& id : ApplyPolicies) {
      auto auth = GetAuthMethodFromCatalogueEntries(id);
      if (!auth) return std::unexpected(auth.error());
      if (*auth == "keyless") {
        return KeyRequestError(portal::kErrKeyRequestForKeyLessAPI, ErrorKind::kInvalidArgument);
      }
    }
    return Ok();
  }
  apis::ApiDefinition api;
  if (!api.GetApiByAPIID(OrgId, ForAPI)) {
    return KeyRequestError(portal::kErrKeyRequestAPINotFound, ErrorKind::kNotFound);
  }
  if (api.APIDefinition.UseKeylessAccess) {
    return KeyRequestError(portal::kErrKeyRequestForKeyLessAPI, ErrorKind::kInvalidArgument);
  }
  return Ok();
}

// One owned policy is enough: [foreign, owned] passes. A policy that cannot be found counts as not
// owned, so a request whose policies have all vanished is refused while ownership is on.
Status KeyRequest::IsOwnedBy(const users::User& user) const {
  if (!config::Global()->EnableOwnership) return Ok();
  for (const auto& id : RequestedPolicies()) {
    if (id.empty()) continue;
    auto policy = keys::KeyRequestHelper{}.GetPolicyIfExists(id);
    if (policy && policy->IsOwnedBy(user)) return Ok();
  }
  return Fail(std::string(kNoSubscriptionPolicyAccess), ErrorKind::kPermissionDenied);
}

std::string KeyRequest::MarshalJSON() const {
  // Works on a copy, so the const request keeps its fields. With no policies and ForPlan "p" the
  // copy gets ["p"]; with ["a", "b"] its ForPlan becomes "a".
  portal::KeyRequestRecord shown = *this;
  if (shown.ApplyPolicies.empty()) {
    shown.ApplyPolicies = {shown.ForPlan};
  } else {
    shown.ForPlan = shown.ApplyPolicies.front();
  }
  record::Json json = record::ToJsonValue(shown);

  portal::PortalDeveloper developer;
  auto dev_id = record::ObjectId::FromHex(ByUser);
  if (!dev_id || !portal::PortalDBHandler{}.GetOneBySearchParam(
                     {{"_id", *dev_id}, {"org_id", OrgId}}, developer)) {
    // Reset to an empty record, so the key is present in the output even when the look-up fails.
    developer = portal::PortalDeveloper{};
  }
  json["portal_developer"] = record::ParseEncodedJson(developer.MarshalJSON());

  auto catalogue = portal::LoadCatalogueRecord(OrgId);
  if (!catalogue) orv::log::Get().Warning("Catalogue entry not found");
  // Stays null, not an empty array, when no policy has an entry; the first push_back makes it an
  // array.
  record::Json entries = nullptr;
  record::Json last = nullptr;
  for (const auto& id : shown.ApplyPolicies) {
    const APIDescription* entry = catalogue ? catalogue->EntryForPolicy(id) : nullptr;
    // Overwritten on each pass, so catalogue_entry describes the last policy and is null when that
    // one has no entry, even if earlier ones had.
    last = entry ? record::ParseEncodedJson(EntryJSON(*entry)) : record::Json(nullptr);
    if (entry) entries.push_back(last);
  }
  json["catalogue_entry"] = std::move(last);
  json["catalogues"] = std::move(entries);
  return record::ToJson(json);
}

std::vector<KeyRequest> KeyRequestList::Filter(const users::User& user) const {
  std::vector<KeyRequest> kept;
  for (const auto& request : List) {
    if (request.IsOwnedBy(user)) kept.push_back(request);
  }
  return kept;
}

}  // namespace orv::dashboard::portalkeys
