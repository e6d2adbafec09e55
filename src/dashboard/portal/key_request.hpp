#pragma once
// A developer's request for access to security policies ("portal_key_requests"), in its
// stored form. It is stored unapproved ("submitted"); approval marks it approved once the key
// or OAuth client exists. Turning it into credentials, its ownership test, its check before
// a write and its JSON form need the key records above this folder: the key request with
// those operations is portalkeys::KeyRequest, built on this record.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/portal/catalogue.hpp"
#include "dashboard/portal/stored.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/time.hpp"

namespace orv::dashboard::portal {

inline constexpr std::string_view kKeyRequestsCollection = "portal_key_requests";

// The five failures of key requests, each one text (callers compare the message).
inline constexpr std::string_view kErrKeyRequestOauthInfoMissing =
    "could not generate oauth client - OauthInfo is missing";
inline constexpr std::string_view kErrKeyRequestOauthNonV2Version =
    "unsupported version provided, expected version: v2";
inline constexpr std::string_view kErrKeyRequestAPINotFound = "API Reference not found";
inline constexpr std::string_view kErrKeyRequestOauthCreateFailed =
    "could not generate oauth client - creation failed";
inline constexpr std::string_view kErrKeyRequestForKeyLessAPI =
    "key requests for key-less APIs are not allowed";

struct KeyRequestOauthInfo {
  std::string RedirectURI;  // one address per line
};
ORV_RECORD(KeyRequestOauthInfo, (RedirectURI, "redirect_uri"));

struct KeyRequestRecord {
  ObjectId Id;
  std::string Key;  // empty for a new key; else the key as the developer's record names it
  std::string OrgId;
  std::string ForAPI;   // legacy: the api_id asked for
  std::string ForPlan;  // legacy single policy; the OAuth-client page's policy
  std::vector<std::string> ApplyPolicies;
  std::vector<std::string> RemovePolicies;  // for information only
  std::string ByUser;                       // the developer's id in hex
  std::map<std::string, std::string> Fields;
  bool Approved = false;
  record::Time DateCreated;
  CatalogueVersion Version;
  std::string JWTSecret;
  std::string Certificate;  // id of the developer's client certificate
  std::optional<KeyRequestOauthInfo> OauthInfo;

  void CalculateFields() {}
  std::string_view GetCollection() const { return kKeyRequestsCollection; }
  ObjectId GetId() const { return Id; }
  void SetId(ObjectId id) { Id = id; }
  const std::string& GetOrgId() const { return OrgId; }
  void SetOrgId(std::string org_id) { OrgId = std::move(org_id); }
  void Approve() { Approved = true; }

  // The policies asked for: apply_policies, or the legacy single policy when that is empty.
  std::vector<std::string> RequestedPolicies() const;
};
ORV_RECORD(KeyRequestRecord, (Id, "id", Bson("_id") | BsonOmitEmpty()), (Key, "key"),
           (OrgId, "org_id"), (ForAPI, "for_api"), (ForPlan, "for_plan"),
           (ApplyPolicies, "apply_policies"), (RemovePolicies, "remove_policies"),
           (ByUser, "by_user"), (Fields, "fields"), (Approved, "approved"),
           (DateCreated, "date_created"), (Version, "version"), (JWTSecret, "jwt_secret"),
           (Certificate, "certificate"), (OauthInfo, "oauth_info", OmitEmpty() | BsonOmitEmpty()));

}  // namespace orv::dashboard::portal
