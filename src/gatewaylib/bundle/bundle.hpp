#pragma once
// Plug-in bundles: a zip archive of an API's plug-in files with a manifest ("manifest.json")
// that declares its hooks. Before an API's chain is built its bundle is downloaded (once; later
// loads reuse the unpacked folder), checked on every load (checksum, and the RSA signature when
// public_key_path is set; without it only with bundle_allow_unsigned), and its hook section
// replaces the API's, starting the Python driver the first time one is needed.
//
//   if (auto st = LoadBundle(definition, *config::Global()); !st) log "Couldn't load bundle"
#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::bundle {

// Each hook's path joined onto `prefix` (a bundle's folder), in place.
void FixFuncPath(const std::string& prefix,
                 record::NullableList<apidef::MiddlewareDefinition>& hooks);

// <middleware_path>/bundles/<api id>_<MD5 of the bundle name, hex>.
std::string BundleDestPath(const apidef::APIDefinition& api, const config::Config& conf);

// The bundle's URL: its name joined onto the base URL's path (cleaned), query and fragment kept.
Result<std::string> BundleURL(const std::string& base_url, const std::string& name);

// Downloads the bundle (30 s in all, 10 s to connect). Errors: "Bundle downloader is disabled",
// "Unknown URL scheme", "HTTP Error, got status code <n>", or the transport's.
Result<std::string> FetchBundle(const apidef::APIDefinition& api, const config::Config& conf);

// Checks the unpacked bundle in `folder` against its manifest. Errors: "Bundle isn't signed",
// "No public key is set to verify bundles", "Invalid checksum", "illegal file path in bundle:
// <name>", and the key, file, base64 and signature errors as they come.
Status Verify(const apidef::BundleManifest& manifest, const std::string& folder,
              const config::Config& conf);

// Makes the API's bundle ready and installs its hooks into `api`. An error (the API still
// loads, without the bundle's hooks) for a missing base URL, a failed download or a folder that
// cannot be made; a bundle that fails its checks is logged, its folder removed, and success
// returned without hooks.
Status LoadBundle(apidef::APIDefinition& api, const config::Config& conf);

}  // namespace orv::gatewaylib::bundle
