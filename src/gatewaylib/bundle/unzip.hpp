#pragma once
// Unpacking a bundle archive into its folder. Entries whose names climb out of the folder
// (absolute, or through "..") and link entries are refused; folders are made inside the folder
// as files need them.
//
//   if (auto st = UnpackZip(bytes, "/var/orv/middleware/bundles/a_1f2e"); !st) ...
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::bundle {

// The first failure stops the walk and is returned ("illegal file path in bundle: <name>",
// "link entries are not accepted in bundle: <name>", or what the archive or the file system
// said).
Status UnpackZip(std::string_view archive, const std::string& folder);

}  // namespace orv::gatewaylib::bundle
