#pragma once
// A zip archive written in memory: folder entries and Deflate-compressed files, in the order
// given.
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::bundle {

struct ZipEntry {
  std::string name;     // a folder's name ends with "/"
  std::string content;  // empty for a folder
};

Result<std::string> WriteZip(const std::vector<ZipEntry>& entries);

}  // namespace orv::gatewaylib::bundle
