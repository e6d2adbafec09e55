/*
 * Plain value records, each but EndpointConfig followed by an ORV_RECORD line that pairs its
 * members with their JSON names. They nest: SessionState holds a map of AccessDefinition, which in
 * turn holds a list of AccessSpec, so a change to an inner record also changes the JSON of the
 * outer ones. EndpointConfig has no JSON names and supplies the address and secret for the HTTP
 * calls.
 */
#pragma once
// The records the broker exchanges with the server and the gateway. They are the broker's
// own, apart from the server's records of the same names.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/record/json.hpp"
#include "lib/record/object_id.hpp"
#include "lib/record/time.hpp"

namespace orv::identitybroker::orvapi {

using record::NullWhenEmpty;

struct EndpointConfig {
  std::string Endpoint;  // scheme and host, no port
  std::string Port;
  // Goes out as the admin-auth header for the dashboard's admin calls and as X-Orv-Authorization
  // for the gateway. OrvAPI::Redact masks it in texts meant for the log.
  std::string AdminSecret;
};

struct AccessSpec {
  std::string URL;
  std::vector<std::string> Methods;
};
// The JSON names are the contract with the other side: a member can be renamed freely as long as
// the quoted name stays.
ORV_RECORD(AccessSpec, (URL, "url"), (Methods, "methods", NullWhenEmpty()));

struct AccessDefinition {
  std::string APIName;
  std::string APIID;
  std::vector<std::string> Versions;
  std::vector<AccessSpec> AllowedURLs;
};
ORV_RECORD(AccessDefinition, (APIName, "api_name"), (APIID, "api_id"),
           (Versions, "versions", NullWhenEmpty()), (AllowedURLs, "allowed_urls", NullWhenEmpty()));

struct BasicAuthDataRecord {
  std::string Password;
  std::string HashType;
};
ORV_RECORD(BasicAuthDataRecord, (Password, "password"), (HashType, "hash_type"));

struct JWTDataRecord {
  std::string Secret;
};
ORV_RECORD(JWTDataRecord, (Secret, "secret"));

struct MonitorRecord {
  std::vector<double> TriggerLimits;
};
ORV_RECORD(MonitorRecord, (TriggerLimits, "trigger_limits", NullWhenEmpty()));

// The key record of the broker's token requests.
struct SessionState {
  // The scalar members here start at 0 or false because a plain C++ number has no defined value
  // until set, and a request may fill only some of them.
  std::int64_t LastCheck = 0;
  double Allowance = 0;
  double Rate = 0;
  double Per = 0;
  std::int64_t Expires = 0;
  std::int64_t QuotaMax = 0;
  std::int64_t QuotaRenews = 0;
  std::int64_t QuotaRemaining = 0;
  std::int64_t QuotaRenewalRate = 0;
  std::map<std::string, AccessDefinition> AccessRights;
  std::string OrgID;
  std::string OauthClientID;
  std::map<std::string, std::string> OauthKeys;
  BasicAuthDataRecord BasicAuthData;
  JWTDataRecord JWTData;
  bool HMACEnabled = false;
  // Its JSON name is "hmac_string", which does not follow from the member name.
  std::string HmacSecret;
  bool IsInactive = false;
  std::string ApplyPolicyID;
  std::int64_t DataExpires = 0;
  MonitorRecord Monitor;
  record::Json MetaData;
  std::vector<std::string> Tags;
};
ORV_RECORD(SessionState, (LastCheck, "last_check"), (Allowance, "allowance"), (Rate, "rate"),
           (Per, "per"), (Expires, "expires"), (QuotaMax, "quota_max"),
           (QuotaRenews, "quota_renews"), (QuotaRemaining, "quota_remaining"),
           (QuotaRenewalRate, "quota_renewal_rate"),
           (AccessRights, "access_rights", NullWhenEmpty()), (OrgID, "org_id"),
           (OauthClientID, "oauth_client_id"), (OauthKeys, "oauth_keys", NullWhenEmpty()),
           (BasicAuthData, "basic_auth_data"), (JWTData, "jwt_data"), (HMACEnabled, "hmac_enabled"),
           (HmacSecret, "hmac_string"), (IsInactive, "is_inactive"),
           (ApplyPolicyID, "apply_policy_id"), (DataExpires, "data_expires"), (Monitor, "monitor"),
           (MetaData, "meta_data"), (Tags, "tags", NullWhenEmpty()));

struct OAuthResponse {
  std::string AccessToken;
  std::int64_t ExpiresIn = 0;
  std::string RedirectTo;
  std::string TokenType;
};
ORV_RECORD(OAuthResponse, (AccessToken, "access_token"), (ExpiresIn, "expires_in"),
           (RedirectTo, "redirect_to"), (TokenType, "token_type"));

struct TokenResponse {
  std::string KeyID;
};
ORV_RECORD(TokenResponse, (KeyID, "key_id"));

// A portal developer as the broker reads and writes it. `Read` keeps every member of the
// record as the server sent it, so that an update gives back what the broker does not model.
struct PortalDeveloper {
  record::ObjectId Id;
  std::string Email;
  std::string Password;
  record::Time DateCreated;
  bool InActive = false;
  std::string OrgId;
  std::map<std::string, std::string> ApiKeys;
  std::map<std::string, std::string> Subscriptions;
  std::map<std::string, std::string> Fields;
  std::string Nonce;
  std::string SSOKey;
  // Listed with JsonSkip below, so it stays apart from the members mapped by name.
  record::Json Read;
};
// The three maps are listed without NullWhenEmpty, unlike the maps and lists of SessionState;
// adding it would change how an empty map is treated.
ORV_RECORD(PortalDeveloper, (Id, "id"), (Email, "email"), (Password, "password"),
           (DateCreated, "date_created"), (InActive, "inactive"), (OrgId, "org_id"),
           (ApiKeys, "api_keys"), (Subscriptions, "subscriptions"), (Fields, "fields"),
           (Nonce, "nonce"), (SSOKey, "sso_key"), (Read, "Read", record::JsonSkip()));

}  // namespace orv::identitybroker::orvapi
