#pragma once
// Reading a node's configuration file: the defaults first, then every key the file sets.
#include <string>

#include "gatewaylib/config/config.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::config {

// The record of the JSON file at `path` over Default(), with OriginalPath set and the ignored
// analytics addresses compiled. A file that cannot be read, is not a JSON object or holds a
// key of the wrong type is an error, and nothing of it is used.
Result<Config> LoadFile(const std::string& path);

}  // namespace orv::gatewaylib::config
