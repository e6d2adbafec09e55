/*
 * Holds the proxying and uptime-check settings of an API as plain structs with in-class defaults,
 * each followed by an ORV_RECORD list that pairs members with stored names. ProxyConfig and
 * UptimeTests are the outer records, and the other structs nest inside them by value or as list
 * entries. ServiceDiscoveryConfiguration sits in both trees, so a change to it alters both stored
 * forms. A new member also needs an entry in its list, or it stays in memory only. The structs
 * validate nothing themselves.
 */
#pragma once
// How the gateway forwards to the upstream, finds upstream hosts and checks their health.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "gatewaylib/apidef/host_list.hpp"
#include "lib/record/duration.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::gatewaylib::apidef {

using record::NullableList;
using record::NullableMap;

struct ServiceDiscoveryConfiguration {
  bool UseDiscoveryService = false;
  std::string QueryEndpoint;
  bool UseNestedQuery = false;
  std::string ParentDataPath;
  std::string DataPath;
  std::string PortDataPath;
  std::string TargetPath;
  bool UseTargetList = false;
  std::int64_t CacheTimeout = 0;
  bool EndpointReturnsList = false;
};
// These strings are the stored format: a member can be renamed freely, but a changed string no
// longer finds the values written under the old one.
ORV_RECORD(ServiceDiscoveryConfiguration, (UseDiscoveryService, "use_discovery_service"),
           (QueryEndpoint, "query_endpoint"), (UseNestedQuery, "use_nested_query"),
           (ParentDataPath, "parent_data_path"), (DataPath, "data_path"),
           (PortDataPath, "port_data_path"), (TargetPath, "target_path"),
           (UseTargetList, "use_target_list"), (CacheTimeout, "cache_timeout"),
           (EndpointReturnsList, "endpoint_returns_list"));

struct ProxyTransport {
  bool SSLInsecureSkipVerify = false;
  NullableList<std::string> SSLCipherSuites;
  std::uint16_t SSLMinVersion = 0;
  bool SSLForceCommonNameCheck = false;
  std::string ProxyURL;
};
// The common-name switch has no stored name of its own: it is kept under its lower-cased
// member name.
ORV_RECORD(ProxyTransport, (SSLInsecureSkipVerify, "ssl_insecure_skip_verify"),
           (SSLCipherSuites, "ssl_ciphers"), (SSLMinVersion, "ssl_min_version"),
           (SSLForceCommonNameCheck, "ssl_force_common_name_check",
            Bson("sslforcecommonnamecheck")),
           (ProxyURL, "proxy_url"));

// A default-built value has every switch off and both TargetURL and Targets empty. No combination
// of switches and targets is ruled out here, so readers must decide which one applies.
struct ProxyConfig {
  bool PreserveHostHeader = false;
  std::string ListenPath;
  std::string TargetURL;
  bool DisableStripSlash = false;
  bool StripListenPath = false;
  bool EnableLoadBalancing = false;
  NullableList<std::string> Targets;
  // Null until someone fills it. Copies of a ProxyConfig share the one HostList, so a change made
  // through one copy shows in the others.
  std::shared_ptr<HostList> StructuredTargetList;  // the targets, locked; in memory only
  bool CheckHostAgainstUptimeTests = false;
  ServiceDiscoveryConfiguration ServiceDiscovery;
  ProxyTransport Transport;
};
// StructuredTargetList has no entry, so a record read back carries just the plain target_list and
// the shared list has to be built again.
ORV_RECORD(ProxyConfig, (PreserveHostHeader, "preserve_host_header"), (ListenPath, "listen_path"),
           (TargetURL, "target_url"), (DisableStripSlash, "disable_strip_slash"),
           (StripListenPath, "strip_listen_path"), (EnableLoadBalancing, "enable_load_balancing"),
           (Targets, "target_list"),
           (CheckHostAgainstUptimeTests, "check_host_against_uptime_tests"),
           (ServiceDiscovery, "service_discovery"), (Transport, "transport"));

struct CheckCommand {
  std::string Name;
  std::string Message;
};
ORV_RECORD(CheckCommand, (Name, "name"), (Message, "message"));

struct HostCheckObject {
  std::string CheckURL;
  std::string Protocol;
  // Counted in nanoseconds, so five seconds is 5000000000; the braces keep a default-built check
  // at zero instead of an indeterminate value.
  std::chrono::nanoseconds Timeout{0};
  bool EnableProxyProtocol = false;
  NullableList<CheckCommand> Commands;
  std::string Method;
  NullableMap<std::string> Headers;
  std::string Body;
};
// CheckURL is stored as plain "url", the one key here that is not simply its member name in snake
// case.
ORV_RECORD(HostCheckObject, (CheckURL, "url"), (Protocol, "protocol"), (Timeout, "timeout"),
           (EnableProxyProtocol, "enable_proxy_protocol"), (Commands, "commands"),
           (Method, "method"), (Headers, "headers"), (Body, "body"));

struct UptimeTestsConfig {
  std::int64_t ExpireUptimeAnalyticsAfter = 0;
  ServiceDiscoveryConfiguration ServiceDiscovery;
  int RecheckWait = 0;
};
// The first key is spelled expire_utime_after, unlike its member; existing data is found by this
// exact spelling, so keep it.
ORV_RECORD(UptimeTestsConfig, (ExpireUptimeAnalyticsAfter, "expire_utime_after"),
           (ServiceDiscovery, "service_discovery"), (RecheckWait, "recheck_wait"));

struct UptimeTests {
  NullableList<HostCheckObject> CheckList;
  UptimeTestsConfig Config;
};
ORV_RECORD(UptimeTests, (CheckList, "check_list"), (Config, "config"));

}  // namespace orv::gatewaylib::apidef
