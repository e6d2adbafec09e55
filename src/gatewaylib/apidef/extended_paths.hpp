/*
 * Declares plain records whose members are tied to JSON keys by ORV_RECORD, and gathers lists of
 * them in ExtendedPathsSet, one list per feature. In many records Path and Method say what the
 * entry applies to, and the other members hold the settings of that feature. The records carry no
 * logic: numbers start at zero, flags at false and strings empty, and code such as
 * SampleExtendedPaths or ConvertBlueprint fills them in. A member that is not named in the
 * ORV_RECORD of its struct has no JSON key.
 */
#pragma once
// The per-path feature lists of one version and the element records they hold.
#include <cstdint>
#include <string>

#include "gatewaylib/apidef/string_regex_map.hpp"
#include "gatewaylib/regexp/regexp.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/out_of_line.hpp"

namespace orv::gatewaylib::apidef {

using record::Json;
using record::NullableList;
using record::NullableMap;

using EndpointMethodAction = std::string;  // "no_action" or "reply"
// The action is a plain string, so the type does not stop other values. ConvertBlueprint picks
// kReply for a mock and kNoAction otherwise.
inline constexpr const char* kNoAction = "no_action";
inline constexpr const char* kReply = "reply";

using RequestInputType = std::string;  // "json" or "xml"
using TemplateMode = std::string;      // "blob" or "file"
inline constexpr const char* kUseBlob = "blob";
inline constexpr const char* kUseFile = "file";

using RoutingTriggerOnType = std::string;  // "any": one matcher is enough; else all must match

// What to do for one method of an endpoint. Code, Data and Headers describe a response;
// ConvertBlueprint fills them from a blueprint example even when the action is kNoAction.
struct EndpointMethodMeta {
  EndpointMethodAction Action;
  int Code = 0;
  std::string Data;
  NullableMap<std::string> Headers;
};
ORV_RECORD(EndpointMethodMeta, (Action, "action"), (Code, "code"), (Data, "data"),
           (Headers, "headers"));

struct EndPointMeta {
  std::string Path;
  bool IgnoreCase = false;
  // Keyed by HTTP method, such as "GET". An endpoint without methods is written as {} when the map
  // is marked set, as ConvertBlueprint does.
  NullableMap<EndpointMethodMeta> MethodActions;
};
ORV_RECORD(EndPointMeta, (Path, "path"), (IgnoreCase, "ignore_case"),
           (MethodActions, "method_actions"));

struct CacheMeta {
  std::string Method;
  std::string Path;
  std::string CacheKeyRegex;
  // Unset and empty are different states of this list: without OmitEmpty, the first is written as
  // null and the second as [].
  NullableList<int> CacheOnlyResponseCodes;
};
ORV_RECORD(CacheMeta, (Method, "method"), (Path, "path"), (CacheKeyRegex, "cache_key_regex"),
           (CacheOnlyResponseCodes, "cache_response_codes"));

struct TemplateData {
  RequestInputType Input;
  TemplateMode Mode;
  bool EnableSession = false;
  std::string TemplateSource;
};
ORV_RECORD(TemplateData, (Input, "input_type"), (Mode, "template_mode"),
           (EnableSession, "enable_session"), (TemplateSource, "template_source"));

struct TemplateMeta {
  // The apidef:: prefix is needed because the member has the same name as its type and hides it
  // inside this struct.
  apidef::TemplateData TemplateData;
  std::string Path;
  std::string Method;
};
ORV_RECORD(TemplateMeta, (TemplateData, "template_data"), (Path, "path"), (Method, "method"));

struct TransformJQMeta {
  std::string Filter;
  std::string Path;
  std::string Method;
};
ORV_RECORD(TransformJQMeta, (Filter, "filter"), (Path, "path"), (Method, "method"));

// Serves both the request list and the response list of ExtendedPathsSet. DeleteHeaders holds
// names alone, while AddHeaders maps a name to its value.
struct HeaderInjectionMeta {
  NullableList<std::string> DeleteHeaders;
  NullableMap<std::string> AddHeaders;
  std::string Path;
  std::string Method;
  // The JSON key is the shorter "act_on", so searching definitions for the member name finds
  // nothing.
  bool ActOnResponse = false;
};
ORV_RECORD(HeaderInjectionMeta, (DeleteHeaders, "delete_headers"), (AddHeaders, "add_headers"),
           (Path, "path"), (Method, "method"), (ActOnResponse, "act_on"));

struct HardTimeoutMeta {
  std::string Path;
  std::string Method;
  int TimeOut = 0;
};
ORV_RECORD(HardTimeoutMeta, (Path, "path"), (Method, "method"), (TimeOut, "timeout"));

// The defaults are zeros, and they are written out: an entry with just a path and a method still
// shows threshold_percent, samples and return_to_service_after as 0.
struct CircuitBreakerMeta {
  std::string Path;
  std::string Method;
  double ThresholdPercent = 0;
  std::int64_t Samples = 0;
  int ReturnToServiceAfter = 0;
};
ORV_RECORD(CircuitBreakerMeta, (Path, "path"), (Method, "method"),
           (ThresholdPercent, "threshold_percent"), (Samples, "samples"),
           (ReturnToServiceAfter, "return_to_service_after"));

// The first five members map a name to the matcher for its value, so one trigger can test several
// headers or query values. The payload has no such names and gets a single matcher.
struct RoutingTriggerOptions {
  NullableMap<StringRegexMap> HeaderMatches;
  NullableMap<StringRegexMap> QueryValMatches;
  NullableMap<StringRegexMap> PathPartMatches;
  NullableMap<StringRegexMap> SessionMetaMatches;
  NullableMap<StringRegexMap> RequestContextMatches;
  StringRegexMap PayloadMatches;
};
ORV_RECORD(RoutingTriggerOptions, (HeaderMatches, "header_matches"),
           (QueryValMatches, "query_val_matches"), (PathPartMatches, "path_part_matches"),
           (SessionMetaMatches, "session_meta_matches"),
           (RequestContextMatches, "request_context_matches"), (PayloadMatches, "payload_matches"));

struct RoutingTrigger {
  // A new trigger has an empty On, which counts as "all must match" because it is not "any".
  RoutingTriggerOnType On;
  RoutingTriggerOptions Options;
  std::string RewriteTo;
};
ORV_RECORD(RoutingTrigger, (On, "on"), (Options, "options"), (RewriteTo, "rewrite_to"));

// Has two levels of target: RewriteTo here belongs to the entry as a whole, and a trigger in
// Triggers brings a RewriteTo of its own.
struct URLRewriteMeta {
  std::string Path;
  std::string Method;
  std::string MatchPattern;
  std::string RewriteTo;
  NullableList<RoutingTrigger> Triggers;
  regexp::Regexp MatchRegexp;  // the compiled match_pattern; in memory only
};
// MatchRegexp is not named here, so it is never written, and after reading JSON it still has to be
// compiled from match_pattern.
ORV_RECORD(URLRewriteMeta, (Path, "path"), (Method, "method"), (MatchPattern, "match_pattern"),
           (RewriteTo, "rewrite_to"), (Triggers, "triggers"));

struct VirtualMeta {
  std::string ResponseFunctionName;
  std::string FunctionSourceType;
  std::string FunctionSourceURI;
  std::string Path;
  std::string Method;
  bool UseSession = false;
  bool ProxyOnError = false;
};
ORV_RECORD(VirtualMeta, (ResponseFunctionName, "response_function_name"),
           (FunctionSourceType, "function_source_type"), (FunctionSourceURI, "function_source_uri"),
           (Path, "path"), (Method, "method"), (UseSession, "use_session"),
           (ProxyOnError, "proxy_on_error"));

struct RequestSizeMeta {
  std::string Path;
  std::string Method;
  // 64 bits wide, so limits of 2 GiB and more fit. The default 0 is written out as 0.
  std::int64_t SizeLimit = 0;
};
ORV_RECORD(RequestSizeMeta, (Path, "path"), (Method, "method"), (SizeLimit, "size_limit"));

// Method is the one the entry applies to and ToMethod the one it is changed to.
struct MethodTransformMeta {
  std::string Path;
  std::string Method;
  std::string ToMethod;
};
ORV_RECORD(MethodTransformMeta, (Path, "path"), (Method, "method"), (ToMethod, "to_method"));

// Used by both TrackEndpoints and DoNotTrackEndpoints: the record does not say which is meant, the
// list it sits in does.
struct TrackEndpointMeta {
  std::string Path;
  std::string Method;
};
ORV_RECORD(TrackEndpointMeta, (Path, "path"), (Method, "method"));

struct ValidatePathMeta {
  std::string Path;
  std::string Method;
  Json Schema;            // a JSON schema (an object), or null
  std::string SchemaB64;  // the schema's JSON in Base64; used only in storage
  int ErrorResponseCode = 0;
};
// Of these keys only schema_b64 is left out when empty, so an entry that has just Schema filled
// shows no trace of the storage form.
ORV_RECORD(ValidatePathMeta, (Path, "path"), (Method, "method"), (Schema, "schema"),
           (SchemaB64, "schema_b64", OmitEmpty()), (ErrorResponseCode, "error_response_code"));

struct InternalMeta {
  std::string Path;
  std::string Method;
};
ORV_RECORD(InternalMeta, (Path, "path"), (Method, "method"));

// Every list is left out of JSON when empty and always stored.
struct ExtendedPathsSet {
  // The set must stay default-constructible, copyable and assignable: SampleExtendedPaths starts
  // from an empty one, and DummyAPI assigns the result to a version and copies that version into a
  // map.
  ORV_COPY_MOVE_ELSEWHERE(ExtendedPathsSet)

  NullableList<EndPointMeta> Ignored;
  // Entries here count together with those of the other lists and of the version's "paths" toward
  // kMaxPathsPerVersion: 5000 here and 5001 in Ignored are refused.
  NullableList<EndPointMeta> WhiteList;
  NullableList<EndPointMeta> BlackList;
  // Holds bare strings, unlike the lists of records around it; settings beyond the string go into
  // CacheMeta entries in AdvanceCacheConfig.
  NullableList<std::string> Cached;
  NullableList<CacheMeta> AdvanceCacheConfig;
  NullableList<TemplateMeta> Transform;
  NullableList<TemplateMeta> TransformResponse;
  NullableList<TransformJQMeta> TransformJQ;
  NullableList<TransformJQMeta> TransformJQResponse;
  NullableList<HeaderInjectionMeta> TransformHeader;
  NullableList<HeaderInjectionMeta> TransformResponseHeader;
  NullableList<HardTimeoutMeta> HardTimeouts;
  NullableList<CircuitBreakerMeta> CircuitBreaker;
  NullableList<URLRewriteMeta> URLRewrite;
  NullableList<VirtualMeta> Virtual;
  NullableList<RequestSizeMeta> SizeLimit;
  NullableList<MethodTransformMeta> MethodTransforms;
  NullableList<TrackEndpointMeta> TrackEndpoints;
  NullableList<TrackEndpointMeta> DoNotTrackEndpoints;
  NullableList<ValidatePathMeta> ValidateJSON;
  NullableList<InternalMeta> Internal;
};
// Several keys differ from their members in more than case, for example Cached and "cache" or
// URLRewrite and "url_rewrites", so look up the key here before editing JSON by hand. A new list
// needs an entry here as well as a member above, with OmitEmpty to keep the rule that empty lists
// are left out.
ORV_RECORD(
    ExtendedPathsSet, (Ignored, "ignored", OmitEmpty()), (WhiteList, "white_list", OmitEmpty()),
    (BlackList, "black_list", OmitEmpty()), (Cached, "cache", OmitEmpty()),
    (AdvanceCacheConfig, "advance_cache_config", OmitEmpty()),
    (Transform, "transform", OmitEmpty()), (TransformResponse, "transform_response", OmitEmpty()),
    (TransformJQ, "transform_jq", OmitEmpty()),
    (TransformJQResponse, "transform_jq_response", OmitEmpty()),
    (TransformHeader, "transform_headers", OmitEmpty()),
    (TransformResponseHeader, "transform_response_headers", OmitEmpty()),
    (HardTimeouts, "hard_timeouts", OmitEmpty()), (CircuitBreaker, "circuit_breakers", OmitEmpty()),
    (URLRewrite, "url_rewrites", OmitEmpty()), (Virtual, "virtual", OmitEmpty()),
    (SizeLimit, "size_limits", OmitEmpty()), (MethodTransforms, "method_transforms", OmitEmpty()),
    (TrackEndpoints, "track_endpoints", OmitEmpty()),
    (DoNotTrackEndpoints, "do_not_track_endpoints", OmitEmpty()),
    (ValidateJSON, "validate_json", OmitEmpty()), (Internal, "internal", OmitEmpty()));

}  // namespace orv::gatewaylib::apidef
