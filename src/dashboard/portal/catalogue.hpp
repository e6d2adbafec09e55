#pragma once
// The API catalogue of an organisation ("portal_catalogue", one per organisation) in its
// stored form: the entries the portal offers, each standing for the policy whose access a
// developer can request.
//
// The members computed from policies and API definitions (an entry's "auth_type" and
// "is_keyless", the entry's JSON form) need the key records above this folder: the catalogue
// document with those operations is portalkeys::ApiCatalogue, built on this record.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/portal/portal_config.hpp"
#include "dashboard/portal/stored.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::portal {

inline constexpr std::string_view kCatalogueCollection = "portal_catalogue";

// "v2" for entries (and key requests) that name their policies; empty for the legacy form.
using CatalogueVersion = std::string;

// One catalogue entry.
struct APIDescription {
  std::string Name;
  std::string ShortDescription;
  std::string LongDescription;
  bool Show = false;          // published
  std::string APIID;          // the API an entry without a version stands for
  std::string PolicyID;       // hex id of the policy whose access the entry offers
  std::string Documentation;  // hex id of the entry's documentation, empty when none
  CatalogueVersion Version;
  bool IsKeyless = false;
  PortalModelPortalConfig Config;  // applied instead of the organisation's when Override is on
  bool UseCertificate = false;     // computed for each portal page; never stored or sent
  std::map<std::string, std::string> Fields;
  std::string AuthType;
};
ORV_RECORD(APIDescription, (Name, "name"), (ShortDescription, "short_description"),
           (LongDescription, "long_description"), (Show, "show"), (APIID, "api_id"),
           (PolicyID, "policy_id"), (Documentation, "documentation"), (Version, "version"),
           (IsKeyless, "is_keyless"), (Config, "config"),
           (UseCertificate, "use_certificate", JsonSkip() | BsonSkip()), (Fields, "fields"),
           (AuthType, "auth_type"));

using APIDescriptionList = std::vector<APIDescription>;

struct ApiCatalogueRecord {
  ObjectId Id;
  std::string OrgId;
  APIDescriptionList APIS;
  std::string Email;

  std::string_view GetCollection() const { return kCatalogueCollection; }
  ObjectId GetId() const { return Id; }
  void SetId(ObjectId id) { Id = id; }
  const std::string& GetOrgId() const { return OrgId; }
  void SetOrgId(std::string org_id) { OrgId = std::move(org_id); }
  // "Email is invalid" when `email` is set and no acceptable address.
  Status validate() const;

  // The first entry offering the policy, as held by this catalogue (null when none).
  APIDescription* EntryForPolicy(std::string_view policy_id);
};
ORV_RECORD(ApiCatalogueRecord, (Id, "id", Bson("_id") | BsonOmitEmpty()), (OrgId, "org_id"),
           (APIS, "apis"), (Email, "email"));

// The organisation's catalogue as stored; not found when it has none.
Result<ApiCatalogueRecord> LoadCatalogueRecord(std::string_view org_id);

// A detached copy of the organisation's first catalogue entry for the policy; none when the
// organisation has no catalogue (logged as a warning) or no entry offers the policy.
std::optional<APIDescription> GetCatalogueEntryForPolicy(std::string_view policy_id,
                                                         std::string_view org_id);

}  // namespace orv::dashboard::portal
