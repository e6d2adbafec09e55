#pragma once
// Keys as they may appear in logs and events: masked unless "enable_key_logging" is on.
#include <string>
#include <string_view>

namespace orv::gatewaylib::config {

// The key itself with key logging on; else "--" for keys under 5 bytes, "****" and the last
// 4 bytes otherwise.
std::string ObfuscateKey(std::string_view key);

}  // namespace orv::gatewaylib::config
