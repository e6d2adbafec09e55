/*
 * Declares the API definition and the option records nested in it, each struct followed by a list
 * that ties its members to their JSON keys. The structs hold data only; what the settings do is
 * decided by the code that reads them, such as the analytics record builder. A stored definition
 * has to pass through DecodeFromDB after reading and EncodeForDB before writing, because some map
 * keys and names differ between the two forms. The JSON codec of the top record is only declared
 * here and is compiled in api_definition.cpp.
 */
#pragma once
// The record that describes one managed API, shared by the server and the gateway. It is read
// from and written as JSON through its field lists, and stored only through EncodeForDB and
// DecodeFromDB (db_codec.cpp).
#include <cstdint>
#include <string>

#include "gatewaylib/apidef/auth.hpp"
#include "gatewaylib/apidef/graphql.hpp"
#include "gatewaylib/apidef/middleware.hpp"
#include "gatewaylib/apidef/notifications_manager.hpp"
#include "gatewaylib/apidef/proxy.hpp"
#include "gatewaylib/apidef/version.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/object_id.hpp"
#include "lib/record/out_of_line.hpp"

namespace orv::gatewaylib::apidef {

using record::Json;
using record::NullableList;
using record::NullableMap;

// Everything is off, zero or empty by default, so a definition without cache settings leaves
// EnableCache false.
struct CacheOptions {
  std::int64_t CacheTimeout = 0;
  bool EnableCache = false;
  bool CacheAllSafeRequests = false;
  // The JSON key is "cache_response_codes", without the "only" of the member's name.
  NullableList<int> CacheOnlyResponseCodes;
  bool EnableUpstreamCacheControl = false;
  std::string CacheControlTTLHeader;
  NullableList<std::string> CacheByHeaders;
};
// The quoted names are the outside format: renaming a member is free as long as its string stays,
// while changing a string breaks definitions already written with it. The same holds for the other
// lists here.
ORV_RECORD(CacheOptions, (CacheTimeout, "cache_timeout"), (EnableCache, "enable_cache"),
           (CacheAllSafeRequests, "cache_all_safe_requests"),
           (CacheOnlyResponseCodes, "cache_response_codes"),
           (EnableUpstreamCacheControl, "enable_upstream_cache_control"),
           (CacheControlTTLHeader, "cache_control_ttl_header"),
           (CacheByHeaders, "cache_by_headers"));

using AuthProviderCode = std::string;
using SessionProviderCode = std::string;
using StorageEngineCode = std::string;

// Meta is free-form JSON, so its shape is not checked when the definition is read; code that uses
// it has to check the types itself.
struct AuthProviderMeta {
  AuthProviderCode Name;
  StorageEngineCode StorageEngine;
  Json Meta;
};
ORV_RECORD(AuthProviderMeta, (Name, "name"), (StorageEngine, "storage_engine"), (Meta, "meta"));

// Has the same three keys as AuthProviderMeta but is a type of its own, so a change to one does
// not reach the other.
struct SessionProviderMeta {
  SessionProviderCode Name;
  StorageEngineCode StorageEngine;
  Json Meta;
};
ORV_RECORD(SessionProviderMeta, (Name, "name"), (StorageEngine, "storage_engine"), (Meta, "meta"));

// "eh_log_handler", "eh_web_hook_handler", "eh_dynamic_handler" or "cp_dynamic_handler".
using OrvEventHandlerName = std::string;
// A gateway event: "QuotaExceeded", "AuthFailure", "KeyExpired", "HostDown", ...
using OrvEvent = std::string;

// HandlerMeta is passed through as raw JSON because its content depends on which handler is named.
struct EventHandlerTriggerConfig {
  OrvEventHandlerName Handler;
  Json HandlerMeta;
};
ORV_RECORD(EventHandlerTriggerConfig, (Handler, "handler_name"), (HandlerMeta, "handler_meta"));

// Maps an event name to the handlers it triggers, so one event can have several. For example,
// {"events": {"AuthFailure": [{"handler_name": "eh_log_handler", "handler_meta": {}}]}} ties one
// handler to failed authentication.
struct EventHandlerMetaConfig {
  NullableMap<NullableList<EventHandlerTriggerConfig>> Events;
};
ORV_RECORD(EventHandlerMetaConfig, (Events, "events"));

struct ResponseProcessor {
  std::string Name;
  Json Options;
};
ORV_RECORD(ResponseProcessor, (Name, "name"), (Options, "options"));

// Both numbers are doubles, so fractions are kept when read from JSON. A definition without the
// section has 0 for both, so a reader that divides by Per has to rule out zero first.
struct GlobalRateLimit {
  double Rate = 0;
  double Per = 0;
};
ORV_RECORD(GlobalRateLimit, (Rate, "rate"), (Per, "per"));

// Enable is separate from the lists, so a definition can keep its origins and methods while CORS
// is switched off.
struct CORSConfig {
  bool Enable = false;
  NullableList<std::string> AllowedOrigins;
  NullableList<std::string> AllowedMethods;
  NullableList<std::string> AllowedHeaders;
  NullableList<std::string> ExposedHeaders;
  bool AllowCredentials = false;
  int MaxAge = 0;
  bool OptionsPassthrough = false;
  bool Debug = false;
};
ORV_RECORD(CORSConfig, (Enable, "enable"), (AllowedOrigins, "allowed_origins"),
           (AllowedMethods, "allowed_methods"), (AllowedHeaders, "allowed_headers"),
           (ExposedHeaders, "exposed_headers"), (AllowCredentials, "allow_credentials"),
           (MaxAge, "max_age"), (OptionsPassthrough, "options_passthrough"), (Debug, "debug"));

// The central record. A new setting needs both a member here and an entry in the ORV_RECORD list
// below; a member missing from that list would be neither read from nor written to JSON.
struct APIDefinition {
  ORV_CONSTRUCT_COPY_MOVE_ELSEWHERE(APIDefinition)

  record::ObjectId Id;
  std::string Name;  // words that begin with "#" are the API's categories
  std::string Slug;
  int ListenPort = 0;
  std::string Protocol;
  bool EnableProxyProtocol = false;
  // Copied with Name and OrgID into each analytics record that BuildRecord makes, so records can
  // be traced back to their API and organisation.
  std::string APIID;
  std::string OrgID;
  // The authentication switches here and below are independent flags; nothing in the record itself
  // stops several from being on at once.
  bool UseKeylessAccess = false;
  bool UseOauth2 = false;
  bool UseOpenID = false;
  // The type is qualified because the member has the same name: an unqualified use would change
  // the meaning of that name inside the class, which compilers may reject. The other apidef::
  // members are written so for the same reason.
  apidef::OpenIDOptions OpenIDOptions;
  OAuth2Meta Oauth2Meta;
  AuthConfig Auth;  // kept in step with AuthConfigs["authToken"] by the database codec
  // The parameter and header names in these entries, together with those in Auth, are the ones
  // blanked out in recorded raw requests. A key location configured elsewhere would not be covered
  // by them.
  NullableMap<AuthConfig> AuthConfigs;
  bool UseBasicAuth = false;
  BasicAuthMeta BasicAuth;
  bool UseMutualTLSAuth = false;
  NullableList<std::string> ClientCertificates;
  NullableMap<std::string> UpstreamCertificates;  // keys are Base64 in storage
  NullableMap<std::string> PinnedPublicKeys;      // keys are Base64 in storage
  bool EnableJWT = false;
  bool UseStandardAuth = false;
  bool UseGoPluginAuth = false;
  bool EnableCoProcessAuth = false;
  std::string JWTSigningMethod;
  std::string JWTSource;
  std::string JWTIdentityBaseField;
  // The JSON key is "jwt_client_base_field", without the "ID" of the member's name.
  std::string JWTClientIDBaseField;
  std::string JWTPolicyFieldName;
  NullableList<std::string> JWTDefaultPolicies;
  // The three skews are unsigned, so they cannot hold a negative value, and subtracting one from a
  // smaller unsigned number wraps round to a huge one.
  std::uint64_t JWTIssuedAtValidationSkew = 0;
  std::uint64_t JWTExpiresAtValidationSkew = 0;
  std::uint64_t JWTNotBeforeValidationSkew = 0;
  bool JWTSkipKid = false;
  NullableMap<std::string> JWTScopeToPolicyMapping;
  std::string JWTScopeClaimName;
  NotificationsManager NotificationsDetails;
  bool EnableSignatureChecking = false;
  // Unlike the JWT skews this is a double, so it can hold fractions and also negative values.
  double HmacAllowedClockSkew = 0;
  NullableList<std::string> HmacAllowedAlgorithms;
  RequestSigningMeta RequestSigning;
  AuthTypeEnum BaseIdentityProvidedBy;
  // Written as "definition" in JSON, not under the member's name.
  apidef::VersionDefinition VersionDefinition;
  apidef::VersionData VersionData;
  apidef::UptimeTests UptimeTests;
  ProxyConfig Proxy;
  bool DisableRateLimit = false;
  bool DisableQuota = false;
  MiddlewareSection CustomMiddleware;
  std::string CustomMiddlewareBundle;
  apidef::CacheOptions CacheOptions;
  std::int64_t SessionLifetime = 0;
  bool Active = false;
  bool Internal = false;
  AuthProviderMeta AuthProvider;
  SessionProviderMeta SessionProvider;
  EventHandlerMetaConfig EventHandlers;
  bool EnableBatchRequestSupport = false;
  bool EnableIpWhiteListing = false;
  NullableList<std::string> AllowedIPs;
  bool EnableIpBlacklisting = false;
  NullableList<std::string> BlacklistedIPs;
  // The JSON key has "quota" in the singular: "dont_set_quota_on_create".
  bool DontSetQuotasOnCreate = false;
  std::int64_t ExpireAnalyticsAfter = 0;
  NullableList<ResponseProcessor> ResponseProcessors;
  // The key is "CORS" in capitals, unlike the lower-case keys of the other members.
  CORSConfig CORS;
  std::string Domain;
  NullableList<std::string> Certificates;
  // BuildRecord does not read this flag; it looks at do_not_track in the request context.
  bool DoNotTrack = false;
  NullableList<std::string> Tags;
  bool EnableContextVars = false;
  Json ConfigData;
  // Request headers whose values become analytics tags. BuildRecord compares them with the lowered
  // header name, so entries are to be written in lower case.
  NullableList<std::string> TagHeaders;
  apidef::GlobalRateLimit GlobalRateLimit;
  bool StripAuthData = false;
  // One of three switches, joined by "or" in RecordDetail: false here does not turn detail off
  // when the session or the node asks for it.
  bool EnableDetailedRecording = false;
  GraphQLConfig GraphQL;

  // Turns the record into its stored form: map keys and version names to Base64, schemas to
  // schema_b64, a legacy-empty auth from auth_configs. Called before every write.
  void EncodeForDB();
  // Turns a stored record back into its API form. Never fails: keys that do not decode are
  // kept (stored before keys were encoded) and logged. Called after every read. False when
  // such a key was kept.
  bool DecodeFromDB();
};
// Two entries carry a separate BSON name. Id is "id" in JSON and "_id" in BSON, and
// JWTIdentityBaseField has the BSON key "jwt_identit_base_field", which has to stay spelt that way
// for stored definitions to be read back.
ORV_RECORD(
    APIDefinition, (Id, "id", Bson("_id") | OmitEmpty()), (Name, "name"), (Slug, "slug"),
    (ListenPort, "listen_port"), (Protocol, "protocol"),
    (EnableProxyProtocol, "enable_proxy_protocol"), (APIID, "api_id"), (OrgID, "org_id"),
    (UseKeylessAccess, "use_keyless"), (UseOauth2, "use_oauth2"), (UseOpenID, "use_openid"),
    (OpenIDOptions, "openid_options"), (Oauth2Meta, "oauth_meta"), (Auth, "auth"),
    (AuthConfigs, "auth_configs"), (UseBasicAuth, "use_basic_auth"), (BasicAuth, "basic_auth"),
    (UseMutualTLSAuth, "use_mutual_tls_auth"), (ClientCertificates, "client_certificates"),
    (UpstreamCertificates, "upstream_certificates"), (PinnedPublicKeys, "pinned_public_keys"),
    (EnableJWT, "enable_jwt"), (UseStandardAuth, "use_standard_auth"),
    (UseGoPluginAuth, "use_go_plugin_auth"), (EnableCoProcessAuth, "enable_coprocess_auth"),
    (JWTSigningMethod, "jwt_signing_method"), (JWTSource, "jwt_source"),
    (JWTIdentityBaseField, "jwt_identity_base_field", Bson("jwt_identit_base_field")),
    (JWTClientIDBaseField, "jwt_client_base_field"), (JWTPolicyFieldName, "jwt_policy_field_name"),
    (JWTDefaultPolicies, "jwt_default_policies"),
    (JWTIssuedAtValidationSkew, "jwt_issued_at_validation_skew"),
    (JWTExpiresAtValidationSkew, "jwt_expires_at_validation_skew"),
    (JWTNotBeforeValidationSkew, "jwt_not_before_validation_skew"), (JWTSkipKid, "jwt_skip_kid"),
    (JWTScopeToPolicyMapping, "jwt_scope_to_policy_mapping"),
    (JWTScopeClaimName, "jwt_scope_claim_name"), (NotificationsDetails, "notifications"),
    (EnableSignatureChecking, "enable_signature_checking"),
    (HmacAllowedClockSkew, "hmac_allowed_clock_skew"),
    (HmacAllowedAlgorithms, "hmac_allowed_algorithms"), (RequestSigning, "request_signing"),
    (BaseIdentityProvidedBy, "base_identity_provided_by"), (VersionDefinition, "definition"),
    (VersionData, "version_data"), (UptimeTests, "uptime_tests"), (Proxy, "proxy"),
    (DisableRateLimit, "disable_rate_limit"), (DisableQuota, "disable_quota"),
    (CustomMiddleware, "custom_middleware"), (CustomMiddlewareBundle, "custom_middleware_bundle"),
    (CacheOptions, "cache_options"), (SessionLifetime, "session_lifetime"), (Active, "active"),
    (Internal, "internal"), (AuthProvider, "auth_provider"), (SessionProvider, "session_provider"),
    (EventHandlers, "event_handlers"), (EnableBatchRequestSupport, "enable_batch_request_support"),
    (EnableIpWhiteListing, "enable_ip_whitelisting"), (AllowedIPs, "allowed_ips"),
    (EnableIpBlacklisting, "enable_ip_blacklisting"), (BlacklistedIPs, "blacklisted_ips"),
    (DontSetQuotasOnCreate, "dont_set_quota_on_create"),
    (ExpireAnalyticsAfter, "expire_analytics_after"), (ResponseProcessors, "response_processors"),
    (CORS, "CORS"), (Domain, "domain"), (Certificates, "certificates"),
    (DoNotTrack, "do_not_track"), (Tags, "tags"), (EnableContextVars, "enable_context_vars"),
    (ConfigData, "config_data"), (TagHeaders, "tag_headers"),
    (GlobalRateLimit, "global_rate_limit"), (StripAuthData, "strip_auth_data"),
    (EnableDetailedRecording, "enable_detailed_recording"), (GraphQL, "graphql"));

}  // namespace orv::gatewaylib::apidef

// Stands outside the namespace and takes the full type name. Its counterpart ORV_JSON_CODEC_HERE
// must appear in exactly one source file, so that including this header does not compile the large
// codec again.
ORV_JSON_CODEC_ELSEWHERE(orv::gatewaylib::apidef::APIDefinition)
