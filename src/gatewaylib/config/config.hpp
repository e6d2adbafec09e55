#pragma once
// The gateway library's global configuration record: the settings its packages read.
// In the management server it keeps its built-in defaults.
#include "lib/record/record.hpp"

namespace orv::gatewaylib::config {

struct Config {
  // Key ids are stored and cached under their digest (storage::HashKey).
  bool HashKeys = false;
};

ORV_RECORD(Config, (HashKeys, "hash_keys"));

}  // namespace orv::gatewaylib::config
