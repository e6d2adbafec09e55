/*
 * Masks a key by its length, reading the switch from the current configuration at each call:
 * "abcde" gives "****bcde".
 */
#include "gatewaylib/config/key_logging.hpp"

#include "gatewaylib/config/global.hpp"

namespace orv::gatewaylib::config {

std::string ObfuscateKey(std::string_view key) {
  if (Global()->EnableKeyLogging) return std::string(key);
  if (key.size() < 5) return "--";
  return "****" + std::string(key.substr(key.size() - 4));
}

}  // namespace orv::gatewaylib::config
