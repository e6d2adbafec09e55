#pragma once
// An organisation: the tenant that every user, API definition, policy, key and portal
// document belongs to. Stored and JSON keys are the same except the id.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::users {

// One entry of an organisation's API register.
struct ApiDocument {
  std::string ApiHumanName;
  std::string APIID;
};
ORV_RECORD(ApiDocument, (ApiHumanName, "api_human_name"), (APIID, "api_id"));

// How the organisation wants one internal event delivered.
struct EventConfig {
  std::string Webhook;
  std::string Email;
  bool Redis = false;
};
ORV_RECORD(EventConfig, (Webhook, "webhook"), (Email, "email"), (Redis, "redis"));

struct OrganisationDocument {
  record::ObjectId Id;
  std::string OwnerName;
  std::string OwnerSlug;
  bool CNAMEEnabled = false;
  std::string CNAME;  // custom portal domain, unique among organisations when not empty
  std::vector<ApiDocument> Apis;
  bool SSOEnabled = false;
  std::int64_t DeveloperQuota = 0;
  std::int64_t DeveloperCount = 0;
  std::map<std::string, EventConfig> Events;
  bool HybridEnabled = false;
  config::UIOptions UI;
  std::map<std::string, record::Json> OrgOptionsMeta;

  // Drops, in memory only, every register entry of the API; true when one was found.
  bool RemoveApiReference(std::string_view api_id);

  // The API register of `Id`, changed in the store in place, one entry at a time, so that
  // concurrent changes keep each other (the record in memory follows). RegisterApi adds the
  // entry, or renames the one of the same api_id; UnregisterApi removes every entry of the API
  // (none there is no error).
  Status RegisterApi(const ApiDocument& api);
  Status UnregisterApi(std::string_view api_id);

  // ---- the store (collection "orv_organisations") -------------------------------------
  // 24 lower-case hexadecimal digits, the one spelling ids are written in: another spelling of
  // an existing id (upper or mixed case) names no organisation and is not found.
  Status GetById(std::string_view id);
  // Checks the custom domain, gives the record a new id and stores it; the id in hex.
  Result<std::string> Add();
  // Checks the custom domain and stores the record under its own id (one the store assigns
  // when it has none: the answer is then empty).
  Result<std::string> InsertWithID();
  // Checks the custom domain and writes every member of the stored document of `Id` but the API
  // register and the developer count, which only the operations below change.
  Status Update();
  Status Delete();
  // A custom domain is free when it is empty or no other organisation holds the same host
  // (with or without its switch on), whatever the letter case, trailing dot or port.
  Status CheckCNAMEAvailable() const;
  // Moves the stored developer count atomically and reloads the record from the result.
  void IncrementDeveloperCount();
  // Does nothing when the loaded count is 0.
  void DecrementDeveloperCount();
};
ORV_RECORD(OrganisationDocument, (Id, "id", Bson("_id") | BsonOmitEmpty()),
           (OwnerName, "owner_name"), (OwnerSlug, "owner_slug"), (CNAMEEnabled, "cname_enabled"),
           (CNAME, "cname"), (Apis, "apis", NullWhenEmpty()), (SSOEnabled, "sso_enabled"),
           (DeveloperQuota, "developer_quota"), (DeveloperCount, "developer_count"),
           (Events, "event_options", NullWhenEmpty()), (HybridEnabled, "hybrid_enabled"),
           (UI, "ui"), (OrgOptionsMeta, "org_options_meta", NullWhenEmpty()));

// The organisations as the admin API lists them.
struct ApiRegister {
  std::vector<OrganisationDocument> Organisations;
  std::int64_t Pages = 0;

  // Every organisation, in the store's order.
  Status GetOrganisations();
  // The organisations with the custom domain switched on and a domain set.
  Status GetDomainedOrganisations();
};

// How many organisations are stored (0: the system has not been set up).
Result<std::int64_t> CountOrganisations();
ORV_RECORD(ApiRegister, (Organisations, "organisations"), (Pages, "pages"));

}  // namespace orv::dashboard::users
