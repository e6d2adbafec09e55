#pragma once
// A key's session as the gateways keep it, and the JSON form in which this server sends and
// reads it (to the gateway, the web client and the portal).
//
// The JSON form adds "access_rights_array" (each access right with its API's current name,
// "Deleted (<id>)" when the API is gone) and "oauth_keys_array" ({key, value} pairs) before the
// members of the session; reading it, non-empty arrays replace the maps.
//
//   SessionState s;
//   auto text = s.MarshalJSON(names);    // fills in the API names of s itself
//   auto back = DecodeSession(text);
//   std::string nested = record::ToJson(answer_holding_a_session);   // same form
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/time.hpp"

namespace orv::dashboard::keys {

// One allowed path of an API and the methods allowed on it.
struct AccessSpec {
  std::string URL;
  record::NullableList<std::string> Methods;
};
ORV_RECORD(AccessSpec, (URL, "url"), (Methods, "methods"));

// A GraphQL type and the fields of it that are restricted.
struct GraphQLType {
  std::string Name;
  record::NullableList<std::string> Fields;
};
ORV_RECORD(GraphQLType, (Name, "name"), (Fields, "fields"));

// Limits of one API inside an access right.
struct APILimit {
  double Rate = 0;
  double Per = 0;
  double ThrottleInterval = 0;
  int ThrottleRetryLimit = 0;
  int MaxQueryDepth = 0;
  std::int64_t QuotaMax = 0;
  std::int64_t QuotaRenews = 0;
  std::int64_t QuotaRemaining = 0;
  std::int64_t QuotaRenewalRate = 0;
  bool SetByPolicy = false;
};
ORV_RECORD(APILimit, (Rate, "rate"), (Per, "per"), (ThrottleInterval, "throttle_interval"),
           (ThrottleRetryLimit, "throttle_retry_limit"), (MaxQueryDepth, "max_query_depth"),
           (QuotaMax, "quota_max"), (QuotaRenews, "quota_renews"),
           (QuotaRemaining, "quota_remaining"), (QuotaRenewalRate, "quota_renewal_rate"),
           (SetByPolicy, "set_by_policy"));

// The access of a key or a policy to one API.
struct AccessDefinition {
  std::string APIName;
  std::string APIID;
  record::NullableList<std::string> Versions;
  record::NullableList<AccessSpec> AllowedURLs;
  record::NullableList<GraphQLType> RestrictedTypes;
  std::optional<APILimit> Limit;
  std::string AllowanceScope;
};
ORV_RECORD(AccessDefinition, (APIName, "api_name", Bson("apiname")),
           (APIID, "api_id", Bson("apiid")), (Versions, "versions"), (AllowedURLs, "allowed_urls"),
           (RestrictedTypes, "restricted_types"), (Limit, "limit"),
           (AllowanceScope, "allowance_scope"));

// One pair of a session's OAuth keys, as "oauth_keys_array" lists them.
struct KeyValue {
  std::string Key;
  std::string Value;
};
ORV_RECORD(KeyValue, (Key, "key"), (Value, "value"));

struct SessionBasicAuth {
  std::string User;
  std::string Password;
  std::string Hash;  // how the password is hashed
};
ORV_RECORD(SessionBasicAuth, (User, "user"), (Password, "password"), (Hash, "hash_type"));

struct SessionJWT {
  std::string Secret;
};
ORV_RECORD(SessionJWT, (Secret, "secret"));

struct SessionMonitor {
  record::NullableList<double> TriggerLimits;
};
ORV_RECORD(SessionMonitor, (TriggerLimits, "trigger_limits"));

// The members of a session, as the gateway writes them.
struct SessionFields {
  std::int64_t LastCheck = 0;
  double Allowance = 0;
  double Rate = 0;
  double Per = 0;
  double ThrottleInterval = 0;
  int ThrottleRetryLimit = 0;
  int MaxQueryDepth = 0;
  record::Time DateCreated;
  std::int64_t Expires = 0;
  std::int64_t QuotaMax = 0;
  std::int64_t QuotaRenews = 0;
  std::int64_t QuotaRemaining = 0;
  std::int64_t QuotaRenewalRate = 0;
  record::NullableMap<AccessDefinition> AccessRights;  // by API id
  std::string OrgID;
  std::string OauthClientID;
  record::NullableMap<std::string> OauthKeys;
  std::string Certificate;
  SessionBasicAuth BasicAuthData;
  SessionJWT JWTData;
  bool HMACEnabled = false;
  std::string HmacSecret;
  bool IsInactive = false;
  std::string ApplyPolicyID;
  record::NullableList<std::string> ApplyPolicies;
  std::int64_t DataExpires = 0;
  SessionMonitor Monitor;
  bool EnableDetailedRecording = false;
  record::Json MetaData;
  record::NullableList<std::string> Tags;
  std::string Alias;
  std::string LastUpdated;
  std::int64_t IdExtractorDeadline = 0;
  std::int64_t SessionLifetime = 0;
};
ORV_RECORD(SessionFields, (LastCheck, "last_check"), (Allowance, "allowance"), (Rate, "rate"),
           (Per, "per"), (ThrottleInterval, "throttle_interval"),
           (ThrottleRetryLimit, "throttle_retry_limit"), (MaxQueryDepth, "max_query_depth"),
           (DateCreated, "date_created"), (Expires, "expires"), (QuotaMax, "quota_max"),
           (QuotaRenews, "quota_renews"), (QuotaRemaining, "quota_remaining"),
           (QuotaRenewalRate, "quota_renewal_rate"), (AccessRights, "access_rights"),
           (OrgID, "org_id"), (OauthClientID, "oauth_client_id"), (OauthKeys, "oauth_keys"),
           (Certificate, "certificate"), (BasicAuthData, "basic_auth_data"), (JWTData, "jwt_data"),
           (HMACEnabled, "hmac_enabled"), (HmacSecret, "hmac_string"), (IsInactive, "is_inactive"),
           (ApplyPolicyID, "apply_policy_id"), (ApplyPolicies, "apply_policies"),
           (DataExpires, "data_expires"), (Monitor, "monitor"),
           (EnableDetailedRecording, "enable_detailed_recording"), (MetaData, "meta_data"),
           (Tags, "tags"), (Alias, "alias"), (LastUpdated, "last_updated"),
           (IdExtractorDeadline, "id_extractor_deadline"), (SessionLifetime, "session_lifetime"));

// The current name of the API with that public id, looked up within the organisation (by the
// id alone when the organisation is empty); nothing when no such API is stored.
using ApiNameLookup =
    std::function<std::optional<std::string>(std::string_view org_id, std::string_view api_id)>;

// The lookup that the JSON form uses wherever a session is encoded without one of its own;
// set once at start, before requests are served. Until then every API reads as deleted.
void SetApiNameLookup(ApiNameLookup lookup);
const ApiNameLookup& CurrentApiNameLookup();

struct SessionState : SessionFields {
  std::string KeyHash;  // kept for the caller only; never serialised

  // The JSON form. Writes each access right's API id and current name into this session's
  // own access rights first, so one session is not encoded by two tasks at once.
  std::string MarshalJSON(const ApiNameLookup& names = CurrentApiNameLookup());
  // Reads the JSON form into this session; a decode error is returned as it is.
  Status UnmarshalJSON(std::string_view text);

  // apply_policies when set, else apply_policy_id as a list of one, else none.
  std::vector<std::string> PolicyIDs() const;
  void SetPolicies(std::vector<std::string> ids);
};

// The session read from its JSON form.
Result<SessionState> DecodeSession(std::string_view text);

}  // namespace orv::dashboard::keys

namespace orv::record {

// A session nested in another record or list is written and read in its JSON form too.
template <>
struct JsonCodec<dashboard::keys::SessionState> {
  static void Encode(std::string& out, const dashboard::keys::SessionState& v);
  static Status Decode(const Json& j, dashboard::keys::SessionState& v, std::string_view where);
  static bool IsEmpty(const dashboard::keys::SessionState&) { return false; }
};

}  // namespace orv::record
