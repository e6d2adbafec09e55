#pragma once
// A key's session as the gateways keep it: its limits, quota counters, access rights per API,
// credentials and metadata. The key store holds it as the JSON of this record (its members in
// the order below, unknown members ignored, absent ones left at zero); the control API reads
// and writes the same form, and the management server sends and reads it too, wrapped in its
// own JSON form (with the access rights and OAuth keys listed again as arrays).
//
//   SessionState s;
//   s.AccessRights["api1"].Versions = {"Default"};
//   std::string text = record::ToJson(s);
//   auto back = record::DecodeJson<SessionState>(text);
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record/json.hpp"
#include "lib/record/json_direct.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/out_of_line.hpp"
#include "lib/record/time.hpp"

namespace orv::gatewaylib::user {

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

// Limits of one API inside an access right; the meanings are those of the session members of
// the same names.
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
  bool SetByPolicy = false;  // the management server marks limits that came from a policy
  std::string SetBy;         // the policy that set them while policies are merged; never written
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
  std::optional<APILimit> Limit;  // none: the session's own limits apply
  std::string AllowanceScope;     // counters shared under this scope when set
};
ORV_RECORD(AccessDefinition, (APIName, "api_name", Bson("apiname")),
           (APIID, "api_id", Bson("apiid")), (Versions, "versions"), (AllowedURLs, "allowed_urls"),
           (RestrictedTypes, "restricted_types"), (Limit, "limit"),
           (AllowanceScope, "allowance_scope"));

// How a basic-auth password is kept: "bcrypt" for a bcrypt hash, empty for the plain text.
using HashType = std::string;

struct SessionBasicAuth {
  std::string User;
  std::string Password;
  HashType Hash;
};
ORV_RECORD(SessionBasicAuth, (User, "user"), (Password, "password"), (Hash, "hash_type"));

struct SessionJWT {
  std::string Secret;
};
ORV_RECORD(SessionJWT, (Secret, "secret"));

struct SessionMonitor {
  record::NullableList<double> TriggerLimits;  // quota-usage percentages that fire an event
};
ORV_RECORD(SessionMonitor, (TriggerLimits, "trigger_limits"));

struct SessionState {
  ORV_COPY_MOVE_ELSEWHERE(SessionState)

  std::int64_t LastCheck = 0;
  double Allowance = 0;
  double Rate = 0;  // requests per Per seconds; 0 or less: no rate limit
  double Per = 0;
  double ThrottleInterval = 0;
  int ThrottleRetryLimit = 0;
  int MaxQueryDepth = 0;
  record::Time DateCreated;
  std::int64_t Expires = 0;  // Unix seconds; 0 or less: never
  std::int64_t QuotaMax = 0;
  std::int64_t QuotaRenews = 0;
  std::int64_t QuotaRemaining = 0;
  std::int64_t QuotaRenewalRate = 0;
  record::NullableMap<AccessDefinition> AccessRights;  // by API id
  std::string OrgID;
  std::string OauthClientID;
  record::NullableMap<std::string> OauthKeys;  // OAuth client id -> token last issued for it
  std::string Certificate;
  SessionBasicAuth BasicAuthData;
  SessionJWT JWTData;
  bool HMACEnabled = false;
  bool EnableHTTPSignatureValidation = false;
  std::string HmacSecret;
  std::string RSACertificateId;
  bool IsInactive = false;
  std::string ApplyPolicyID;
  record::NullableList<std::string> ApplyPolicies;
  std::int64_t DataExpires = 0;
  SessionMonitor Monitor;
  bool EnableDetailRecording = false;
  bool EnableDetailedRecording = false;
  record::Json MetaData;
  record::NullableList<std::string> Tags;
  std::string Alias;
  std::string LastUpdated;
  std::int64_t IdExtractorDeadline = 0;
  std::int64_t SessionLifetime = 0;
  // Made from a JWT or OpenID Connect token (its id is the organisation and a digest of the
  // subject): the raw-key steps (auth token, basic auth, OAuth bearer) refuse such a session,
  // so that knowing a subject never gives a key.
  bool TokenDerived = false;

  // The key hash the session was found or stored under (never stored itself).
  const std::string& KeyHash() const { return key_hash_; }
  void SetKeyHash(std::string hash) { key_hash_ = std::move(hash); }
  bool KeyHashEmpty() const { return key_hash_.empty(); }

  // Lower-case hex of the MD5 digest of a dump of every member by name, the key hash
  // included: a fingerprint that changes when any of them changes.
  std::string MD5Hash() const;

  // apply_policies when set, else apply_policy_id as a list of one, else none.
  std::vector<std::string> PolicyIDs() const;
  // Sets apply_policies to the ids and clears apply_policy_id.
  void SetPolicies(std::vector<std::string> ids);

 private:
  std::string key_hash_;
};
ORV_RECORD(SessionState, (LastCheck, "last_check"), (Allowance, "allowance"), (Rate, "rate"),
           (Per, "per"), (ThrottleInterval, "throttle_interval"),
           (ThrottleRetryLimit, "throttle_retry_limit"), (MaxQueryDepth, "max_query_depth"),
           (DateCreated, "date_created"), (Expires, "expires"), (QuotaMax, "quota_max"),
           (QuotaRenews, "quota_renews"), (QuotaRemaining, "quota_remaining"),
           (QuotaRenewalRate, "quota_renewal_rate"), (AccessRights, "access_rights"),
           (OrgID, "org_id"), (OauthClientID, "oauth_client_id"), (OauthKeys, "oauth_keys"),
           (Certificate, "certificate"), (BasicAuthData, "basic_auth_data"), (JWTData, "jwt_data"),
           (HMACEnabled, "hmac_enabled"),
           (EnableHTTPSignatureValidation, "enable_http_signature_validation"),
           (HmacSecret, "hmac_string"), (RSACertificateId, "rsa_certificate_id"),
           (IsInactive, "is_inactive"), (ApplyPolicyID, "apply_policy_id"),
           (ApplyPolicies, "apply_policies"), (DataExpires, "data_expires"), (Monitor, "monitor"),
           (EnableDetailRecording, "enable_detail_recording"),
           (EnableDetailedRecording, "enable_detailed_recording"), (MetaData, "meta_data"),
           (Tags, "tags"), (Alias, "alias"), (LastUpdated, "last_updated"),
           (IdExtractorDeadline, "id_extractor_deadline"), (SessionLifetime, "session_lifetime"),
           (TokenDerived, "token_derived"));

}  // namespace orv::gatewaylib::user

ORV_JSON_CODEC_ELSEWHERE(orv::gatewaylib::user::SessionState)
// Its codec is the field-list one, compiled once: sessions may be read straight from their
// text (lib/record/json_direct.hpp).
template <>
inline constexpr bool orv::record::kReadByFieldList<orv::gatewaylib::user::SessionState> = true;
