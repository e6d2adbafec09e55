/*
 * Describes each configuration section as a plain struct and pairs its members with JSON keys in
 * the ORV_RECORD list that follows it. Sections are declared before the ones that contain them,
 * ending in Config, so one decode fills the whole tree. Two things are worked out after decoding:
 * LoadIgnoredIPs builds the set that StoreAnalytics consults, and GetEventTriggers picks between
 * the two trigger keys on each call. A new setting needs both a member and an entry in the list,
 * or it is neither read from JSON nor written to it.
 */
#pragma once
// The gateway node's configuration record: every key of the node's configuration file, in
// nested sections, with the few methods readers need (event triggers, the analytics address
// filter, port white-lists). Absent keys keep the zero value; Default() holds the documented
// defaults. The record in force is read through global.hpp.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/record/duration.hpp"
#include "lib/record/json.hpp"
#include "lib/record/out_of_line.hpp"
#include "lib/record/record.hpp"

namespace orv::gatewaylib::config {

using Json = nlohmann::json;
using StringMap = std::map<std::string, std::string>;

// Upstream is a map from text to text while the other four members are lists. Several keys differ
// from their members: API is read from "apis", Dashboard from "dashboard_api" and MDCB from
// "kelp_api".
struct CertificatesConfig {
  std::vector<std::string> API;
  StringMap Upstream;
  std::vector<std::string> ControlAPI;
  std::vector<std::string> Dashboard;
  std::vector<std::string> MDCB;
};
// Each pair is a member and its JSON key. The quoted key is the name that configuration files use,
// so renaming a member leaves those files valid as long as the quoted text stays the same.
ORV_RECORD(CertificatesConfig, (API, "apis"), (Upstream, "upstream"), (ControlAPI, "control_api"),
           (Dashboard, "dashboard_api"), (MDCB, "kelp_api"));

// Certificates here is an object at "security.certificates"; the list of CertData at
// "http_server_options.certificates" has the same last key but another shape.
struct SecurityConfig {
  std::string PrivateCertificateEncodingSecret;
  bool ControlAPIUseMutualTLS = false;
  StringMap PinnedPublicKeys;
  CertificatesConfig Certificates;
};
ORV_RECORD(SecurityConfig,
           (PrivateCertificateEncodingSecret, "private_certificate_encoding_secret"),
           (ControlAPIUseMutualTLS, "control_api_use_mutual_tls"),
           (PinnedPublicKeys, "pinned_public_keys"), (Certificates, "certificates"));

struct CertData {
  std::string Name;
  std::string CertFile;
  std::string KeyFile;
};
ORV_RECORD(CertData, (Name, "domain_name"), (CertFile, "cert_file"), (KeyFile, "key_file"));

// OverrideDefaults is an ordinary flag with a key of its own: decoding does not raise it when a
// timeout is given, so a file has to state it as well. Watch the key spelling too: UseLE_SSL is
// "use_ssl_le" and Ciphers is "ssl_ciphers".
struct HttpServerOptionsConfig {
  bool OverrideDefaults = false;
  int ReadTimeout = 0;
  int WriteTimeout = 0;
  bool UseSSL = false;
  bool UseLE_SSL = false;
  bool EnableHttp2 = false;
  bool SSLInsecureSkipVerify = false;
  bool EnableWebSockets = false;
  // Two separate certificate lists: Certificates holds objects naming a certificate file and a key
  // file, SSLCertificates holds plain strings under "ssl_certificates". Decoding fills each from
  // its own key and merges nothing.
  std::vector<CertData> Certificates;
  std::vector<std::string> SSLCertificates;
  std::string ServerName;
  // Sixteen bits wide, so the range is 0 to 65535; ProxySSLMinVersion in Config has the same
  // width. Zero is also what an absent key leaves, so readers cannot tell that from a written 0.
  std::uint16_t MinVersion = 0;
  int FlushInterval = 0;
  bool SkipURLCleaning = false;
  bool SkipTargetPathEscaping = false;
  std::vector<std::string> Ciphers;
};
ORV_RECORD(HttpServerOptionsConfig, (OverrideDefaults, "override_defaults"),
           (ReadTimeout, "read_timeout"), (WriteTimeout, "write_timeout"), (UseSSL, "use_ssl"),
           (UseLE_SSL, "use_ssl_le"), (EnableHttp2, "enable_http2"),
           (SSLInsecureSkipVerify, "ssl_insecure_skip_verify"),
           (EnableWebSockets, "enable_websockets"), (Certificates, "certificates"),
           (SSLCertificates, "ssl_certificates"), (ServerName, "server_name"),
           (MinVersion, "min_version"), (FlushInterval, "flush_interval"),
           (SkipURLCleaning, "skip_url_cleaning"),
           (SkipTargetPathEscaping, "skip_target_path_escaping"), (Ciphers, "ssl_ciphers"));

struct PoliciesConfig {
  std::string PolicySource;
  std::string PolicyConnectionString;
  std::string PolicyRecordName;
  bool AllowExplicitPolicyID = false;
};
ORV_RECORD(PoliciesConfig, (PolicySource, "policy_source"),
           (PolicyConnectionString, "policy_connection_string"),
           (PolicyRecordName, "policy_record_name"),
           (AllowExplicitPolicyID, "allow_explicit_policy_id"));

struct DBAppConfOptionsConfig {
  std::string ConnectionString;
  bool NodeIsSegmented = false;
  std::vector<std::string> Tags;
};
ORV_RECORD(DBAppConfOptionsConfig, (ConnectionString, "connection_string"),
           (NodeIsSegmented, "node_is_segmented"), (Tags, "tags"));

// Used twice in Config, as Storage and as CacheStorage. Default() fills only Storage, so settings
// under "cache_storage" start from port 0 and an empty host, where those under "storage" start
// from localhost and 6379.
struct StorageOptionsConf {
  std::string Type;
  std::string Host;
  int Port = 0;
  // Host with Port, Hosts, and Addrs are decoded from separate keys, and this struct sets no
  // precedence among them. Hosts maps text to text, so a value written there as a JSON number
  // fails to decode, as the 1 does in the DecodeJSONReencodes test.
  StringMap Hosts;
  std::vector<std::string> Addrs;
  std::string MasterName;
  std::string Username;
  std::string Password;
  int Database = 0;
  int MaxIdle = 0;
  int MaxActive = 0;
  int Timeout = 0;
  bool EnableCluster = false;
  bool UseSSL = false;
  bool SSLInsecureSkipVerify = false;
};
ORV_RECORD(StorageOptionsConf, (Type, "type"), (Host, "host"), (Port, "port"), (Hosts, "hosts"),
           (Addrs, "addrs"), (MasterName, "master_name"), (Username, "username"),
           (Password, "password"), (Database, "database"), (MaxIdle, "optimisation_max_idle"),
           (MaxActive, "optimisation_max_active"), (Timeout, "timeout"),
           (EnableCluster, "enable_cluster"), (UseSSL, "use_ssl"),
           (SSLInsecureSkipVerify, "ssl_insecure_skip_verify"));

// Some keys are not the member name in lower case, which matters when searching a file:
// BindToSlugsInsteadOfListenPaths is "bind_to_slugs" and DisableKeySpaceSync is
// "disable_keyspace_sync". The timeouts and the pool size read 0 when their keys are absent.
struct SlaveOptionsConfig {
  bool UseRPC = false;
  bool UseSSL = false;
  bool SSLInsecureSkipVerify = false;
  std::string ConnectionString;
  std::string RPCKey;
  std::string APIKey;
  bool EnableRPCCache = false;
  bool BindToSlugsInsteadOfListenPaths = false;
  bool DisableKeySpaceSync = false;
  std::string GroupID;
  int CallTimeout = 0;
  int PingTimeout = 0;
  int RPCPoolSize = 0;
};
ORV_RECORD(SlaveOptionsConfig, (UseRPC, "use_rpc"), (UseSSL, "use_ssl"),
           (SSLInsecureSkipVerify, "ssl_insecure_skip_verify"),
           (ConnectionString, "connection_string"), (RPCKey, "rpc_key"), (APIKey, "api_key"),
           (EnableRPCCache, "enable_rpc_cache"), (BindToSlugsInsteadOfListenPaths, "bind_to_slugs"),
           (DisableKeySpaceSync, "disable_keyspace_sync"), (GroupID, "group_id"),
           (CallTimeout, "call_timeout"), (PingTimeout, "ping_timeout"),
           (RPCPoolSize, "rpc_pool_size"));

struct AuthOverrideConf {
  bool ForceAuthProvider = false;
  apidef::AuthProviderMeta AuthProvider;
  bool ForceSessionProvider = false;
  apidef::SessionProviderMeta SessionProvider;
};
ORV_RECORD(AuthOverrideConf, (ForceAuthProvider, "force_auth_provider"),
           (AuthProvider, "auth_provider"), (ForceSessionProvider, "force_session_provider"),
           (SessionProvider, "session_provider"));

// HeaderList is a map, as its key "header_map" says, so one header name can hold just one value.
struct WebHookHandlerConf {
  std::string Method;
  std::string TargetPath;
  std::string TemplatePath;
  StringMap HeaderList;
  std::int64_t EventTimeout = 0;
};
ORV_RECORD(WebHookHandlerConf, (Method, "method"), (TargetPath, "target_path"),
           (TemplatePath, "template_path"), (HeaderList, "header_map"),
           (EventTimeout, "event_timeout"));

// The member named Config is a webhook, not the node's record of that name. Its key is
// "configuration", whereas the member of the same name in UptimeTestsConfig uses "config".
struct MonitorConfig {
  bool EnableTriggerMonitors = false;
  WebHookHandlerConf Config;
  double GlobalTriggerLimit = 0;
  bool MonitorUserKeys = false;
  bool MonitorOrgKeys = false;
};
ORV_RECORD(MonitorConfig, (EnableTriggerMonitors, "enable_trigger_monitors"),
           (Config, "configuration"), (GlobalTriggerLimit, "global_trigger_limit"),
           (MonitorUserKeys, "monitor_user_keys"), (MonitorOrgKeys, "monitor_org_keys"));

struct ServiceDiscoveryConf {
  int DefaultCacheTimeout = 0;
};
ORV_RECORD(ServiceDiscoveryConf, (DefaultCacheTimeout, "default_cache_timeout"));

struct UptimeTestsConfigDetail {
  int FailureTriggerSampleSize = 0;
  int TimeWait = 0;
  int CheckerPoolSize = 0;
  bool EnableUptimeAnalytics = false;
};
ORV_RECORD(UptimeTestsConfigDetail, (FailureTriggerSampleSize, "failure_trigger_sample_size"),
           (TimeWait, "time_wait"), (CheckerPoolSize, "checker_pool_size"),
           (EnableUptimeAnalytics, "enable_uptime_analytics"));

// Disable is phrased in the negative, so an absent "uptime_tests" section leaves it false and the
// tests not disabled. EnableHealthChecks in HealthCheckConfig works the other way round: there an
// absent key means off.
struct UptimeTestsConfig {
  bool Disable = false;
  UptimeTestsConfigDetail Config;
};
ORV_RECORD(UptimeTestsConfig, (Disable, "disable"), (Config, "config"));

struct HealthCheckConfig {
  bool EnableHealthChecks = false;
  std::int64_t HealthCheckValueTimeout = 0;
};
ORV_RECORD(HealthCheckConfig, (EnableHealthChecks, "enable_health_checks"),
           (HealthCheckValueTimeout, "health_check_value_timeouts"));

struct NormaliseURLs {
  bool Enabled = false;
  bool NormaliseUUIDs = false;
  bool NormaliseNumbers = false;
  std::vector<std::string> Custom;
};
ORV_RECORD(NormaliseURLs, (Enabled, "enabled"), (NormaliseUUIDs, "normalise_uuids"),
           (NormaliseNumbers, "normalise_numbers"), (Custom, "custom_patterns"));

// IgnoredIPs is what the file says and IgnoredIPsCompiled is the copy that lookups use. The two
// drift apart when the list changes without a new LoadIgnoredIPs call: an address added to
// IgnoredIPs is still recorded until then.
struct AnalyticsConfigConfig {
  std::string Type;
  std::vector<std::string> IgnoredIPs;
  bool EnableDetailedRecording = false;
  bool EnableGeoIP = false;
  std::string GeoIPDBLocation;
  NormaliseURLs NormaliseUrls;
  int PoolSize = 0;
  std::uint64_t RecordsBufferSize = 0;
  int StorageExpirationTime = 0;
  // Compiled by Config::LoadIgnoredIPs; never part of JSON.
  std::set<std::string> IgnoredIPsCompiled;
};
ORV_RECORD(AnalyticsConfigConfig, (Type, "type"), (IgnoredIPs, "ignored_ips"),
           (EnableDetailedRecording, "enable_detailed_recording"), (EnableGeoIP, "enable_geo_ip"),
           (GeoIPDBLocation, "geo_ip_db_path"), (NormaliseUrls, "normalise_urls"),
           (PoolSize, "pool_size"), (RecordsBufferSize, "records_buffer_size"),
           (StorageExpirationTime, "storage_expiration_time"));

// Held as a typed duration, so code that reads it does not have to know a unit; the value in the
// test file decodes to ten seconds. Zero means that the key was absent or written as zero.
struct LivenessCheckConfig {
  std::chrono::nanoseconds CheckDuration{0};
};
ORV_RECORD(LivenessCheckConfig, (CheckDuration, "check_duration"));

// No key feeds CheckInterval, so a fresh record decoded from JSON has 0 there, while one decoded
// over Default() keeps the 60 set by it. Encoding a record and decoding it into a new one
// therefore loses the interval.
struct DnsCacheConfig {
  bool Enabled = false;
  std::int64_t TTL = 0;
  std::int64_t CheckInterval = 0;  // never part of JSON
  std::string MultipleIPsHandleStrategy;
};
ORV_RECORD(DnsCacheConfig, (Enabled, "enabled"), (TTL, "ttl"),
           (MultipleIPsHandleStrategy, "multiple_ips_handle_strategy"));

// The flag has the opposite sense to DnsCacheConfig::Enabled: leaving this section out does not
// disable the cache, whereas the DNS cache flag has to be set. The keys say "cached" where two of
// the members say "Cache".
struct LocalSessionCacheConf {
  bool DisableCacheSessionState = false;
  int CachedSessionTimeout = 0;
  int CacheSessionEviction = 0;
};
ORV_RECORD(LocalSessionCacheConf, (DisableCacheSessionState, "disable_cached_session_state"),
           (CachedSessionTimeout, "cached_session_timeout"),
           (CacheSessionEviction, "cached_session_eviction"));

struct CoProcessConfig {
  bool EnableCoProcess = false;
  std::string CoProcessGRPCServer;
  int GRPCRecvMaxSize = 0;
  int GRPCSendMaxSize = 0;
  std::string PythonPathPrefix;
  std::string PythonVersion;
};
ORV_RECORD(CoProcessConfig, (EnableCoProcess, "enable_coprocess"),
           (CoProcessGRPCServer, "coprocess_grpc_server"), (GRPCRecvMaxSize, "grpc_recv_max_size"),
           (GRPCSendMaxSize, "grpc_send_max_size"), (PythonPathPrefix, "python_path_prefix"),
           (PythonVersion, "python_version"));

struct Tracer {
  std::string Name;
  bool Enabled = false;
  // Raw JSON values, so decoding accepts numbers, text, lists or objects under any name.
  // DecodeJSON can later turn such a map into a typed struct, and a value of the wrong type is
  // reported at that point.
  std::map<std::string, Json> Options;
};
ORV_RECORD(Tracer, (Name, "name"), (Enabled, "enabled"), (Options, "options"));

struct NewRelicConfig {
  std::string AppName;
  std::string LicenseKey;
};
ORV_RECORD(NewRelicConfig, (AppName, "app_name"), (LicenseKey, "license_key"));

struct ConsulHttpAuth {
  std::string Username;
  std::string Password;
};
ORV_RECORD(ConsulHttpAuth, (Username, "username"), (Password, "password"));

// Address appears here and in ConsulConfig: "kv.consul.address" and "kv.consul.tls_config.address"
// are separate keys, and decoding copies neither into the other.
struct ConsulTLSConfig {
  std::string Address;
  std::string CAFile;
  std::string CAPath;
  std::string CertFile;
  std::string KeyFile;
  bool InsecureSkipVerify = false;
};
ORV_RECORD(ConsulTLSConfig, (Address, "address"), (CAFile, "ca_file"), (CAPath, "ca_path"),
           (CertFile, "cert_file"), (KeyFile, "key_file"),
           (InsecureSkipVerify, "insecure_skip_verify"));

struct ConsulConfig {
  std::string Address;
  std::string Scheme;
  std::string Datacenter;
  ConsulHttpAuth HttpAuth;
  std::chrono::nanoseconds WaitTime{0};
  std::string Token;
  ConsulTLSConfig TLSConfig;
};
ORV_RECORD(ConsulConfig, (Address, "address"), (Scheme, "scheme"), (Datacenter, "datacenter"),
           (HttpAuth, "http_auth"), (WaitTime, "wait_time"), (Token, "token"),
           (TLSConfig, "tls_config"));

struct VaultConfig {
  std::string Address;
  std::string AgentAddress;
  int MaxRetries = 0;
  std::chrono::nanoseconds Timeout{0};
  std::string Token;
  int KVVersion = 0;
};
ORV_RECORD(VaultConfig, (Address, "address"), (AgentAddress, "agent_address"),
           (MaxRetries, "max_retries"), (Timeout, "timeout"), (Token, "token"),
           (KVVersion, "kv_version"));

struct KVConfig {
  ConsulConfig Consul;
  VaultConfig Vault;
};
ORV_RECORD(KVConfig, (Consul, "consul"), (Vault, "vault"));

struct OrvError {
  std::string Message;
  int Code = 0;
};
ORV_RECORD(OrvError, (Message, "message"), (Code, "code"));

// With From 8000 and To 8010, ports 8000 and 8010 both match while 7999 and 8011 do not. A range
// whose From is above its To matches nothing, and a default one, 0 to 0, matches port 0.
struct PortRange {
  int From = 0;
  int To = 0;
  // Both bounds are allowed.
  bool Match(int port) const { return From <= port && port <= To; }
};
ORV_RECORD(PortRange, (From, "from"), (To, "to"));

struct PortWhiteList {
  std::vector<PortRange> Ranges;
  std::vector<int> Ports;
  // Listed ports first, then ranges; an empty white-list matches nothing.
  bool Match(int port) const;
};
// OmitEmpty leaves a list out when it has no entries, so an empty white-list is written as {} and
// not as two empty lists.
ORV_RECORD(PortWhiteList, (Ranges, "ranges", OmitEmpty()), (Ports, "ports", OmitEmpty()));

// Global event handlers by event name, as configured (the events package builds the live
// handlers from them).
using EventTriggers = std::map<std::string, std::vector<apidef::EventHandlerTriggerConfig>>;

// The root record. Config{} is all zeros and Default() changes only some of the fields, so a zero
// in a loaded record may mean that the key was absent or that it was written as zero. Code that
// needs another fallback has to supply it where the field is read.
struct Config {
  ORV_CONSTRUCT_COPY_MOVE_ELSEWHERE(Config)

  // The file the record came from; never part of JSON.
  std::string OriginalPath;
  std::string HostName;
  std::string ListenAddress;
  int ListenPort = 0;
  std::string ControlAPIHostname;
  int ControlAPIPort = 0;
  // Default() leaves both secrets empty, so readers must be ready for empty text here. The
  // "secret" key is separate from the "secrets" map further down.
  std::string Secret;
  std::string NodeSecret;
  std::string PIDFileLocation;
  bool AllowInsecureConfigs = false;
  std::string PublicKeyPath;
  bool AllowRemoteConfig = false;
  SecurityConfig Security;
  HttpServerOptionsConfig HttpServerOptions;
  int ReloadWaitTime = 0;
  std::string VersionHeader;
  bool UseAsyncSessionWrite = false;
  bool SuppressRedisSignalReload = false;
  // Key ids are stored and cached under their digest (storage::HashStr).
  bool HashKeys = false;
  std::string HashKeyFunction;
  bool EnableHashedKeysListing = false;
  int MinTokenLength = 0;
  bool EnableAPISegregation = false;
  std::string TemplatePath;
  PoliciesConfig Policies;
  // The key has "ports" in the plural: "disable_ports_whitelist". PortWhiteList::Match knows
  // nothing of this flag, so a caller has to look at it before asking a list.
  bool DisablePortWhiteList = false;
  // White-lists by name; the test file has an "http" entry with port 9000. A name with no entry is
  // not the same as an empty entry: the first has no list to ask, the second matches nothing.
  std::map<std::string, PortWhiteList> PortWhiteListMap;
  std::string AppPath;
  bool UseDBAppConfigs = false;
  DBAppConfOptionsConfig DBAppConfOptions;
  StorageOptionsConf Storage;
  bool DisableDashboardZeroConf = false;
  SlaveOptionsConfig SlaveOptions;
  bool ManagementNode = false;
  AuthOverrideConf AuthOverride;
  // Three independent switches: decoding accepts any combination, so which one wins when several
  // are on is settled by the code that reads them.
  bool EnableNonTransactionalRateLimiter = false;
  bool EnableSentinelRateLimiter = false;
  bool EnableRedisRollingLimiter = false;
  int DRLNotificationFrequency = 0;
  double DRLThreshold = 0;
  bool EnforceOrgDataAge = false;
  bool EnforceOrgDataDetailLogging = false;
  bool EnforceOrgQuotas = false;
  bool ExperimentalProcessOrgOffThread = false;
  MonitorConfig Monitor;
  int MaxIdleConns = 0;
  int MaxIdleConnsPerHost = 0;
  std::int64_t MaxConnTime = 0;
  bool CloseIdleConnections = false;
  bool CloseConnections = false;
  bool EnableCustomDomains = false;
  bool AllowMasterKeys = false;
  ServiceDiscoveryConf ServiceDiscovery;
  bool ProxySSLInsecureSkipVerify = false;
  bool ProxyEnableHttp2 = false;
  std::uint16_t ProxySSLMinVersion = 0;
  std::vector<std::string> ProxySSLCipherSuites;
  double ProxyDefaultTimeout = 0;
  bool ProxySSLDisableRenegotiation = false;
  bool ProxyCloseConnections = false;
  UptimeTestsConfig UptimeTests;
  HealthCheckConfig HealthCheck;
  std::int64_t OauthRefreshExpire = 0;
  std::int32_t OauthTokenExpire = 0;
  std::int32_t OauthTokenExpiredRetainPeriod = 0;
  std::string OauthRedirectUriSeparator;
  int OauthErrorStatusCode = 0;
  bool EnableKeyLogging = false;
  bool SSLForceCommonNameCheck = false;
  // Master switch for StoreAnalytics: while it is false no address is recorded, whatever the
  // ignored list holds.
  bool EnableAnalytics = false;
  AnalyticsConfigConfig AnalyticsConfig;
  LivenessCheckConfig LivenessCheck;
  DnsCacheConfig DnsCache;
  bool DisableRegexpCache = false;
  std::int32_t RegexpCacheExpire = 0;
  LocalSessionCacheConf LocalSessionCache;
  // The member's spelling differs from its key, "enable_separate_cache_store". CacheStorage below
  // is decoded whether or not this is on.
  bool EnableSeperateCacheStore = false;
  StorageOptionsConf CacheStorage;
  bool EnableBundleDownloader = false;
  std::string BundleBaseURL;
  bool BundleInsecureSkipVerify = false;
  // Without public_key_path bundles cannot be checked for a signature: they load only when
  // this is on (their checksum is still checked).
  bool BundleAllowUnsigned = false;
  bool EnableJSVM = false;
  int JSVMTimeout = 0;
  bool DisableVirtualPathBlobs = false;
  std::string OrvJSPath;
  std::string MiddlewarePath;
  CoProcessConfig CoProcessOptions;
  bool IgnoreEndpointCase = false;
  std::string LogLevel;
  std::string HealthCheckEndpointName;
  Tracer Tracing;
  NewRelicConfig NewRelic;
  bool HTTPProfile = false;
  bool UseRedisLog = false;
  std::string SentryCode;
  std::string SentryLogLevel;
  // These switches and the addresses below are decoded apart: "use_graylog" alone leaves
  // GraylogNetworkAddr empty.
  bool UseSentry = false;
  bool UseSyslog = false;
  bool UseGraylog = false;
  bool UseLogstash = false;
  bool Track404Logs = false;
  std::string GraylogNetworkAddr;
  std::string LogstashNetworkAddr;
  std::string SyslogTransport;
  std::string LogstashTransport;
  std::string SyslogNetworkAddr;
  std::string StatsdConnectionString;
  std::string StatsdPrefix;
  apidef::EventHandlerMetaConfig EventHandlers;
  // Optional, so that an absent key can be told from an empty map. With both keys present the
  // newer one wins even when its map is empty; with neither, GetEventTriggers returns an empty
  // optional.
  std::optional<EventTriggers> EventTriggersDefunctOld;  // "event_trigers_defunct"
  std::optional<EventTriggers> EventTriggersDefunct;     // "event_triggers_defunct"
  int SessionUpdatePoolSize = 0;
  int SessionUpdateBufferSize = 0;
  bool SupressDefaultOrgStore = false;
  bool LegacyEnableAllowanceCountdown = false;
  std::int64_t GlobalSessionLifetime = 0;
  bool ForceGlobalSessionLifetime = false;
  bool HideGeneratorHeader = false;
  KVConfig KV;
  StringMap Secrets;
  std::map<std::string, OrvError> OverrideMessages;
  bool Cloud = false;
  // Networks of the proxies in front of the node: only a peer inside one of them may name
  // the client address in X-Real-IP or X-Forwarded-For.
  std::vector<std::string> TrustedProxies;

  // The global event handlers: "event_triggers_defunct" when present (logging once when the
  // older key is present too), else "event_trigers_defunct".
  std::optional<EventTriggers> GetEventTriggers() const;
  // Writes the newer slot only. The older one keeps its value, but GetEventTriggers no longer
  // returns it; if it is set, that call logs the message about both keys. Passing an empty map
  // therefore leaves no global triggers and does not fall back to the older key.
  void SetEventTriggers(EventTriggers triggers) { EventTriggersDefunct = std::move(triggers); }
  // Rebuilds the ignored-address set from analytics_config.ignored_ips.
  void LoadIgnoredIPs();
  // Whether a request from this client address is recorded.
  bool StoreAnalytics(const std::string& address) const;
};

// OriginalPath, the compiled ignored addresses and the DNS check interval are not listed: they
// are never part of JSON.
ORV_RECORD(
    Config, (HostName, "hostname"), (ListenAddress, "listen_address"), (ListenPort, "listen_port"),
    (ControlAPIHostname, "control_api_hostname"), (ControlAPIPort, "control_api_port"),
    (Secret, "secret"), (NodeSecret, "node_secret"), (PIDFileLocation, "pid_file_location"),
    (AllowInsecureConfigs, "allow_insecure_configs"), (PublicKeyPath, "public_key_path"),
    (AllowRemoteConfig, "allow_remote_config"), (Security, "security"),
    (HttpServerOptions, "http_server_options"), (ReloadWaitTime, "reload_wait_time"),
    (VersionHeader, "version_header"),
    (UseAsyncSessionWrite, "optimisations_use_async_session_write"),
    (SuppressRedisSignalReload, "suppress_redis_signal_reload"), (HashKeys, "hash_keys"),
    (HashKeyFunction, "hash_key_function"), (EnableHashedKeysListing, "enable_hashed_keys_listing"),
    (MinTokenLength, "min_token_length"), (EnableAPISegregation, "enable_api_segregation"),
    (TemplatePath, "template_path"), (Policies, "policies"),
    (DisablePortWhiteList, "disable_ports_whitelist"), (PortWhiteListMap, "ports_whitelist"),
    (AppPath, "app_path"), (UseDBAppConfigs, "use_db_app_configs"),
    (DBAppConfOptions, "db_app_conf_options"), (Storage, "storage"),
    (DisableDashboardZeroConf, "disable_dashboard_zeroconf"), (SlaveOptions, "slave_options"),
    (ManagementNode, "management_node"), (AuthOverride, "auth_override"),
    (EnableNonTransactionalRateLimiter, "enable_non_transactional_rate_limiter"),
    (EnableSentinelRateLimiter, "enable_sentinel_rate_limiter"),
    (EnableRedisRollingLimiter, "enable_redis_rolling_limiter"),
    (DRLNotificationFrequency, "drl_notification_frequency"), (DRLThreshold, "drl_threshold"),
    (EnforceOrgDataAge, "enforce_org_data_age"),
    (EnforceOrgDataDetailLogging, "enforce_org_data_detail_logging"),
    (EnforceOrgQuotas, "enforce_org_quotas"),
    (ExperimentalProcessOrgOffThread, "experimental_process_org_off_thread"), (Monitor, "monitor"),
    (MaxIdleConns, "max_idle_connections"), (MaxIdleConnsPerHost, "max_idle_connections_per_host"),
    (MaxConnTime, "max_conn_time"), (CloseIdleConnections, "close_idle_connections"),
    (CloseConnections, "close_connections"), (EnableCustomDomains, "enable_custom_domains"),
    (AllowMasterKeys, "allow_master_keys"), (ServiceDiscovery, "service_discovery"),
    (ProxySSLInsecureSkipVerify, "proxy_ssl_insecure_skip_verify"),
    (ProxyEnableHttp2, "proxy_enable_http2"), (ProxySSLMinVersion, "proxy_ssl_min_version"),
    (ProxySSLCipherSuites, "proxy_ssl_ciphers"), (ProxyDefaultTimeout, "proxy_default_timeout"),
    (ProxySSLDisableRenegotiation, "proxy_ssl_disable_renegotiation"),
    (ProxyCloseConnections, "proxy_close_connections"), (UptimeTests, "uptime_tests"),
    (HealthCheck, "health_check"), (OauthRefreshExpire, "oauth_refresh_token_expire"),
    (OauthTokenExpire, "oauth_token_expire"),
    (OauthTokenExpiredRetainPeriod, "oauth_token_expired_retain_period"),
    (OauthRedirectUriSeparator, "oauth_redirect_uri_separator"),
    (OauthErrorStatusCode, "oauth_error_status_code"), (EnableKeyLogging, "enable_key_logging"),
    (SSLForceCommonNameCheck, "ssl_force_common_name_check"), (EnableAnalytics, "enable_analytics"),
    (AnalyticsConfig, "analytics_config"), (LivenessCheck, "liveness_check"),
    (DnsCache, "dns_cache"), (DisableRegexpCache, "disable_regexp_cache"),
    (RegexpCacheExpire, "regexp_cache_expire"), (LocalSessionCache, "local_session_cache"),
    (EnableSeperateCacheStore, "enable_separate_cache_store"), (CacheStorage, "cache_storage"),
    (EnableBundleDownloader, "enable_bundle_downloader"), (BundleBaseURL, "bundle_base_url"),
    (BundleInsecureSkipVerify, "bundle_insecure_skip_verify"),
    (BundleAllowUnsigned, "bundle_allow_unsigned"), (EnableJSVM, "enable_jsvm"),
    (JSVMTimeout, "jsvm_timeout"), (DisableVirtualPathBlobs, "disable_virtual_path_blobs"),
    (OrvJSPath, "orv_js_path"), (MiddlewarePath, "middleware_path"),
    (CoProcessOptions, "coprocess_options"), (IgnoreEndpointCase, "ignore_endpoint_case"),
    (LogLevel, "log_level"), (HealthCheckEndpointName, "health_check_endpoint_name"),
    (Tracing, "tracing"), (NewRelic, "newrelic"), (HTTPProfile, "enable_http_profiler"),
    (UseRedisLog, "use_redis_log"), (SentryCode, "sentry_code"),
    (SentryLogLevel, "sentry_log_level"), (UseSentry, "use_sentry"), (UseSyslog, "use_syslog"),
    (UseGraylog, "use_graylog"), (UseLogstash, "use_logstash"), (Track404Logs, "track_404_logs"),
    (GraylogNetworkAddr, "graylog_network_addr"), (LogstashNetworkAddr, "logstash_network_addr"),
    (SyslogTransport, "syslog_transport"), (LogstashTransport, "logstash_transport"),
    (SyslogNetworkAddr, "syslog_network_addr"),
    (StatsdConnectionString, "statsd_connection_string"), (StatsdPrefix, "statsd_prefix"),
    (EventHandlers, "event_handlers"),
    (EventTriggersDefunctOld, "event_trigers_defunct", OmitEmpty()),
    (EventTriggersDefunct, "event_triggers_defunct", OmitEmpty()),
    (SessionUpdatePoolSize, "session_update_pool_size"),
    (SessionUpdateBufferSize, "session_update_buffer_size"),
    (SupressDefaultOrgStore, "suppress_default_org_store"),
    (LegacyEnableAllowanceCountdown, "legacy_enable_allowance_countdown"),
    (GlobalSessionLifetime, "global_session_lifetime"),
    (ForceGlobalSessionLifetime, "force_global_session_lifetime"),
    (HideGeneratorHeader, "hide_generator_header"), (KV, "kv"), (Secrets, "secrets"),
    (OverrideMessages, "override_messages"), (Cloud, "cloud"), (TrustedProxies, "trusted_proxies"));

}  // namespace orv::gatewaylib::config

// Pairs with ORV_JSON_CODEC_HERE in config.cpp, which names the same type. Both stand outside the
// namespace and give the full name, and this one comes after the ORV_RECORD list that describes
// the members.
ORV_JSON_CODEC_ELSEWHERE(orv::gatewaylib::config::Config)

namespace orv::gatewaylib::config {

// The documented defaults: listen port 8080, the template, app and middleware folders, Redis on
// localhost:6379, the DNS cache settings; every other field zero and no secret.
Config Default();

// Encodes `source` as JSON and decodes that text into `destination`.
template <class To, class From>
Status DecodeJSON(To& destination, const From& source) {
  // Values meet by JSON key, so the two types need not be related: {"name": "z", "enabled": true}
  // fills a Tracer's Name and Enabled. A value of the wrong kind gives an error, as a number does
  // for a map of text. Members outside an ORV_RECORD list do not travel, so a Config passed
  // through here brings along neither OriginalPath nor the compiled addresses.
  return record::FromJson(record::ToJson(source), destination);
}

}  // namespace orv::gatewaylib::config
