#pragma once
// The versions of an API and where a request names its version.
#include <cstdint>
#include <string>

#include "gatewaylib/apidef/extended_paths.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/out_of_line.hpp"
#include "lib/record/time.hpp"

namespace orv::gatewaylib::apidef {

struct VersionPaths {
  NullableList<std::string> Ignored;
  NullableList<std::string> WhiteList;
  NullableList<std::string> BlackList;
};
ORV_RECORD(VersionPaths, (Ignored, "ignored"), (WhiteList, "white_list"),
           (BlackList, "black_list"));

struct VersionInfo {
  ORV_COPY_MOVE_ELSEWHERE(VersionInfo)

  std::string Name;
  std::string Expires;     // "2030-12-31 23:59"; empty or "-1" = never
  record::Time ExpiresTs;  // parsed from Expires; in memory only
  VersionPaths Paths;
  bool UseExtendedPaths = false;
  ExtendedPathsSet ExtendedPaths;
  NullableMap<std::string> GlobalHeaders;
  NullableList<std::string> GlobalHeadersRemove;
  NullableMap<std::string> GlobalResponseHeaders;
  NullableList<std::string> GlobalResponseHeadersRemove;
  bool IgnoreEndpointCase = false;
  std::int64_t GlobalSizeLimit = 0;
  std::string OverrideTarget;
};
ORV_RECORD(VersionInfo, (Name, "name"), (Expires, "expires"), (Paths, "paths"),
           (UseExtendedPaths, "use_extended_paths"), (ExtendedPaths, "extended_paths"),
           (GlobalHeaders, "global_headers"), (GlobalHeadersRemove, "global_headers_remove"),
           (GlobalResponseHeaders, "global_response_headers"),
           (GlobalResponseHeadersRemove, "global_response_headers_remove"),
           (IgnoreEndpointCase, "ignore_endpoint_case"), (GlobalSizeLimit, "global_size_limit"),
           (OverrideTarget, "override_target"));

struct VersionDefinition {
  std::string Location;  // "header" as the importers set it
  std::string Key;       // "version" as the importers set it
  bool StripPath = false;
};
ORV_RECORD(VersionDefinition, (Location, "location"), (Key, "key"), (StripPath, "strip_path"));

// Each entry's Name equals its map key; the database codec restores this on every read and
// write.
struct VersionData {
  bool NotVersioned = false;
  std::string DefaultVersion;
  NullableMap<VersionInfo> Versions;
};
ORV_RECORD(VersionData, (NotVersioned, "not_versioned"), (DefaultVersion, "default_version"),
           (Versions, "versions"));

}  // namespace orv::gatewaylib::apidef
