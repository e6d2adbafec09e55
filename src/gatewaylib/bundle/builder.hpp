#pragma once
// The bundle builder: a manifest and the files it lists become a bundle archive as gateways
// load it (checksum set, signed with an RSA private key when one is given).
//
//   BuilderInputs in{.manifest_path = "manifest.json", .bundle_path = "out.zip",
//                    .key_path = "private.pem"};
//   Status built = BuildBundle(in, std::cin);   // `confirm` answers the unsigned-bundle question
#include <istream>
#include <string>

#include "gatewaylib/apidef/middleware.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::bundle {

inline constexpr const char* kDefaultBundlePath = "bundle.zip";

struct BuilderInputs {
  std::string manifest_path;
  std::string bundle_path = kDefaultBundlePath;
  bool skip_signing = false;
  std::string key_path;  // empty: no signature
};

// Errors: "Couldn't load manifest file", "Referencing a nonexistent file: <path>", "No hooks
// defined", "No driver specified", "Aborting" (unsigned and not confirmed), and read, key,
// signing and write errors as they come.
Status BuildBundle(const BuilderInputs& in, std::istream& confirm);

// The manifest's own checks: listed files exist, some hook is named, a driver is given.
Status ValidateManifest(const apidef::BundleManifest& manifest);

}  // namespace orv::gatewaylib::bundle
