#pragma once
// The server's configuration record: the schema of the configuration file and of the
// "ORV_DB" environment overrides. Field order is the order of the written file and of the
// environment walk; field names are the bases of the environment variable names.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "lib/record/out_of_line.hpp"
#include "platform/envconfig/custom_decoder.hpp"

namespace orv::config {

using Json = nlohmann::json;
using StringMap = std::map<std::string, std::string>;
// Free options handed to the web client; the environment can only name their keys.
using ValueMap = std::map<std::string, Json>;

// A string map whose environment value is "k1:v1,k2:v2" and never fails to decode.
struct EnvMapString : StringMap {
  using StringMap::StringMap;
  // Replaces the map by the pairs of one environment value: items split at ",", key and
  // value at ":" (later parts dropped); items without ":" are skipped.
  void Decode(std::string_view value);
};

// Names a permission object (a group of routes or features), e.g. "apis", "users".
using ObjectGroup = std::string;
// "read", "write" or "admin" (the permission check also knows "deny").
using PermissionLevel = std::string;

// The permissions of a user, a user group or the single-sign-on defaults.
struct UserPermissionObject : std::map<ObjectGroup, PermissionLevel> {
  using std::map<ObjectGroup, PermissionLevel>::map;
  // Every key must be a known object group and every value "read", "write" or "admin".
  Status IsValid() const;
};

// Address and secret of the gateways' control API.
struct OrvApi {
  std::string Host;  // with its scheme: "http://gw"
  std::string Port;
  std::string Secret;
};
ORV_RECORD(OrvApi, (Host, "Host"), (Port, "Port"), (Secret, "Secret"));

struct EmailBackendSettings {
  bool EnableEmailNotifications = false;
  std::string Code;
  StringMap Settings;
  std::string DefaultFromEmail;
  std::string DefaultFromName;
  std::string DashboardHostname;
};
ORV_RECORD(EmailBackendSettings, (EnableEmailNotifications, "enable_email_notifications"),
           (Code, "code"), (Settings, "settings", NullWhenEmpty()),
           (DefaultFromEmail, "default_from_email"), (DefaultFromName, "default_from_name"),
           (DashboardHostname, "dashboard_hostname"));

struct DomainConfig {
  bool EnableHostNames = false;
  bool DisableOrgSlugPrefix = false;
  std::string Hostname;
  std::string GatewayHostname;
  StringMap PortalDomains;  // domain to organisation id
  std::string PortalRootPath;
  bool GenerateHTTPS = false;
  bool SecureCookies = false;
  bool UseStrict = false;
};
ORV_RECORD(DomainConfig, (EnableHostNames, "enable_host_names"),
           (DisableOrgSlugPrefix, "disable_org_slug_prefix"), (Hostname, "hostname"),
           (GatewayHostname, "override_hostname"),
           (PortalDomains, "portal_domains", NullWhenEmpty()), (PortalRootPath, "portal_root_path"),
           (GenerateHTTPS, "generate_secure_paths"), (SecureCookies, "secure_cookies"),
           (UseStrict, "use_strict_hostmatch"));

struct CertData {
  std::string Name;  // server name that selects this certificate
  std::string CertFile;
  std::string KeyFile;
};
ORV_RECORD(CertData, (Name, "domain_name"), (CertFile, "cert_file"), (KeyFile, "key_file"));

struct HttpServerOptionsConfig {
  bool UseSSL = false;
  std::vector<CertData> Certificates;
  std::uint16_t MinVersion = 0;  // TLS version number (771 is TLS 1.2); 0 is the library's
  std::vector<std::string> CipherSuites;
  bool SSLInsecureSkipVerify = false;
  bool PreferServerCipherSuites = false;
};
ORV_RECORD(HttpServerOptionsConfig, (UseSSL, "use_ssl"),
           (Certificates, "certificates", NullWhenEmpty()), (MinVersion, "min_version"),
           (CipherSuites, "ssl_ciphers", NullWhenEmpty()),
           (SSLInsecureSkipVerify, "ssl_insecure_skip_verify"),
           (PreferServerCipherSuites, "prefer_server_ciphers"));

struct SecurityConfig {
  bool AllowAdminResetPassword = false;
  int LoginFailureUsernameLimit = 0;
  int LoginFailureIPLimit = 0;
  int LoginFailureExpiration = 0;  // seconds
  bool LoginDisallowForwardProxy = false;
  std::string AuditLogPath;
  int UserPasswordMaxDays = 0;
  int EnforcePasswordHistory = 0;
  bool ForceFirstLoginPWReset = false;
  bool EnableContentSecurityPolicy = false;
  std::string AllowedContentSources;
};
ORV_RECORD(SecurityConfig, (AllowAdminResetPassword, "allow_admin_reset_password"),
           (LoginFailureUsernameLimit, "login_failure_username_limit"),
           (LoginFailureIPLimit, "login_failure_ip_limit"),
           (LoginFailureExpiration, "login_failure_expiration"),
           (LoginDisallowForwardProxy, "login_disallow_forward_proxy"),
           (AuditLogPath, "audit_log_path"), (UserPasswordMaxDays, "user_password_max_days"),
           (EnforcePasswordHistory, "enforce_password_history"),
           (ForceFirstLoginPWReset, "force_first_login_pw_reset"),
           (EnableContentSecurityPolicy, "enable_content_security_policy"),
           (AllowedContentSources, "allowed_content_sources"));

// Options handed to the web client; organisations carry a record of the same type.
struct UIOptions {
  StringMap Languages;
  bool HideHelp = false;
  std::string DefaultLang;
  ValueMap LoginPage;
  ValueMap Nav;
  ValueMap UpTime;
  ValueMap PortalSection;
  ValueMap Designer;
  bool DontShowAdminSocketMessages = false;
  bool Cloud = false;

  // Compact JSON of the options (the index page embeds it).
  std::string AsJSON() const;
};
ORV_RECORD(UIOptions, (Languages, "languages", NullWhenEmpty()), (HideHelp, "hide_help"),
           (DefaultLang, "default_lang"), (LoginPage, "login_page", NullWhenEmpty()),
           (Nav, "nav", NullWhenEmpty()), (UpTime, "uptime", NullWhenEmpty()),
           (PortalSection, "portal_section", NullWhenEmpty()),
           (Designer, "designer", NullWhenEmpty()),
           (DontShowAdminSocketMessages, "dont_show_admin_sockets"), (Cloud, "cloud"));

// The external identity broker.
struct OIBNode {
  std::string ConnectionString;
  std::string Secret;
};
ORV_RECORD(OIBNode, (ConnectionString, "connection_string"), (Secret, "secret"));

struct OIBSettings {
  bool Enabled = false;  // Load turns it on before reading the file
  OIBNode Host;
};
ORV_RECORD(OIBSettings, (Enabled, "enabled"), (Host, "host"));

struct Tagging {
  bool TagAllAPIsByORG = false;
};
ORV_RECORD(Tagging, (TagAllAPIsByORG, "tag_all_apis_by_org"));

struct AuditConfig {
  bool Enabled = false;
  std::string Format;  // "json" or "text"
  std::string Path;
  bool DetailedRecording = false;
};
ORV_RECORD(AuditConfig, (Enabled, "enabled"), (Format, "format"), (Path, "path"),
           (DetailedRecording, "detailed_recording"));

struct Config {
  ORV_COPY_MOVE_ELSEWHERE(Config)

  int ListenPort = 0;
  config::OrvApi OrvApi;
  bool EnableOwnership = false;
  std::string MongoURL;
  bool MongoUseSSL = false;
  bool MongoSSLInsecureSkipVerify = false;
  bool MongoSSLAllowInvalidHostnames = false;
  std::string MongoSSLCAFile;
  std::string MongoSSLPEMKeyfile;
  std::string MongoSessionConsistency;  // "eventual", "monotonic", anything else is strong
  int PageSize = 0;
  std::string AdminSecret;
  std::string NodeSecret;
  int RedisPort = 0;
  std::string RedisHost;
  std::string RedisPassword;
  std::string RedisMasterName;
  int RedisTimeout = 0;  // seconds; 0 or less means 5
  int RedisDatabase = 0;
  bool EnableCluster = false;
  bool RedisUseSSL = false;
  bool RedisSSLInsecureSkipVerify = false;
  bool ForceApiDefaults = false;
  bool NotifyOnChange = false;
  EnvMapString Hosts;  // Redis host to port
  std::vector<std::string> RedisAddrs;
  bool HashKeys = false;
  EmailBackendSettings EmailBackend;
  bool HideListenPath = false;
  std::string SentryCode;
  std::string SentryJSCode;
  bool UseSentry = false;
  bool EnableMasterKeys = false;
  bool EnableDuplicateSlugs = false;
  bool ShowOrgId = false;
  DomainConfig HostConfig;
  HttpServerOptionsConfig HttpServerOptions;
  SecurityConfig Security;
  UIOptions UI;
  std::string HomeDir;
  OIBSettings OIB;
  Tagging TaggingOptions;
  bool UseShardedAnlaytics = false;  // sic: the documented name
  bool EnableAggregateLookups = false;
  bool EnableAnalyticsCache = false;
  std::string AggregateLookupCutOff;  // day/month/year
  bool MaintenanceMode = false;
  bool AllowExplicitPolicyID = false;
  std::string PrivateKeyPath;
  std::string NodeSchemaDir;
  // How many gateway nodes may register: the node-ID pool is filled up to that many ids at start.
  std::int64_t GatewayNodesAllowed = 1000;
  std::string OauthRedirectUriSeparator;
  std::string StatsdConnectionString;
  std::string StatsdPrefix;
  bool DisableParallelSessions = false;
  std::int64_t DashboardSessionLifetime = 0;  // seconds; 0 means 3600
  std::string AlternativeDashboardURL;
  UserPermissionObject SSOPermissionDefaults;
  std::string SSODefaultUserGroup;
  std::string SSOCustomLoginURL;
  std::string SSOCustomPortalLoginURL;
  bool SSOEnableUserLookup = false;
  int NotificationsListenPort = 0;  // Load makes 0 into 5000
  int PortalSessionLifetime = 0;    // seconds
  // Signs the portal's session cookies (36 characters or more); without it no portal session
  // is read or written.
  std::string PortalSessionSecret;
  bool EnableDeleteKeyByHash = false;
  bool EnableUpdateKeyByHash = false;
  bool EnableHashedKeysListing = false;
  AuditConfig Audit;
  bool EnableMultiOrgUsers = false;
  std::string HealthCheckEndpointName;  // empty means "hello"

  // True when both the external broker's address and its secret are set.
  bool OibExternalHostIsPresent() const;
};
ORV_RECORD(
    Config, (ListenPort, "listen_port"), (OrvApi, "orv_api_config"),
    (EnableOwnership, "enable_ownership"), (MongoURL, "mongo_url"), (MongoUseSSL, "mongo_use_ssl"),
    (MongoSSLInsecureSkipVerify, "mongo_ssl_insecure_skip_verify"),
    (MongoSSLAllowInvalidHostnames, "mongo_ssl_allow_invalid_hostnames"),
    (MongoSSLCAFile, "mongo_ssl_ca_file"), (MongoSSLPEMKeyfile, "mongo_ssl_pem_keyfile"),
    (MongoSessionConsistency, "mongo_session_consistency"), (PageSize, "page_size"),
    (AdminSecret, "admin_secret"), (NodeSecret, "shared_node_secret"), (RedisPort, "redis_port"),
    (RedisHost, "redis_host"), (RedisPassword, "redis_password"),
    (RedisMasterName, "redis_master_name"), (RedisTimeout, "redis_timeout"),
    (RedisDatabase, "redis_database"), (EnableCluster, "enable_cluster"),
    (RedisUseSSL, "redis_use_ssl"), (RedisSSLInsecureSkipVerify, "redis_ssl_insecure_skip_verify"),
    (ForceApiDefaults, "force_api_defaults"), (NotifyOnChange, "notify_on_change"),
    (Hosts, "redis_hosts", NullWhenEmpty()), (RedisAddrs, "redis_addrs", NullWhenEmpty()),
    (HashKeys, "hash_keys"), (EmailBackend, "email_backend"), (HideListenPath, "hide_listen_path"),
    (SentryCode, "sentry_code"), (SentryJSCode, "sentry_js_code"), (UseSentry, "use_sentry"),
    (EnableMasterKeys, "enable_master_keys"), (EnableDuplicateSlugs, "enable_duplicate_slugs"),
    (ShowOrgId, "show_org_id"), (HostConfig, "host_config"),
    (HttpServerOptions, "http_server_options"), (Security, "security"), (UI, "ui"),
    (HomeDir, "home_dir"), (OIB, "identity_broker"), (TaggingOptions, "tagging_options"),
    (UseShardedAnlaytics, "use_sharded_analytics"),
    (EnableAggregateLookups, "enable_aggregate_lookups"),
    (EnableAnalyticsCache, "enable_analytics_cache"),
    (AggregateLookupCutOff, "aggregate_lookup_cutoff"), (MaintenanceMode, "maintenance_mode"),
    (AllowExplicitPolicyID, "allow_explicit_policy_id"), (PrivateKeyPath, "private_key_path"),
    (NodeSchemaDir, "node_schema_path"), (GatewayNodesAllowed, "gateway_nodes_allowed"),
    (OauthRedirectUriSeparator, "oauth_redirect_uri_separator"),
    (StatsdConnectionString, "statsd_connection_string"), (StatsdPrefix, "statsd_prefix"),
    (DisableParallelSessions, "disable_parallel_sessions"),
    (DashboardSessionLifetime, "dashboard_session_lifetime"),
    (AlternativeDashboardURL, "alternative_dashboard_url"),
    (SSOPermissionDefaults, "sso_permission_defaults", NullWhenEmpty()),
    (SSODefaultUserGroup, "sso_default_group_id"), (SSOCustomLoginURL, "sso_custom_login_url"),
    (SSOCustomPortalLoginURL, "sso_custom_portal_login_url"),
    (SSOEnableUserLookup, "sso_enable_user_lookup"),
    (NotificationsListenPort, "notifications_listen_port"),
    (PortalSessionLifetime, "portal_session_lifetime"),
    (PortalSessionSecret, "portal_session_secret"),
    (EnableDeleteKeyByHash, "enable_delete_key_by_hash"),
    (EnableUpdateKeyByHash, "enable_update_key_by_hash"),
    (EnableHashedKeysListing, "enable_hashed_keys_listing"), (Audit, "audit"),
    (EnableMultiOrgUsers, "enable_multi_org_users"),
    (HealthCheckEndpointName, "health_check_endpoint_name"));

}  // namespace orv::config

template <>
struct orv::platform::envconfig::CustomDecoder<orv::config::EnvMapString> {
  static Status Decode(std::string_view value, orv::config::EnvMapString& into) {
    into.Decode(value);
    return {};
  }
};
