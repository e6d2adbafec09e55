#pragma once
// Cipher-suite names accepted in the listener's configuration and their codes in the IANA
// TLS cipher-suite registry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::http {

// The code of one name (exact match, case included), nullopt for a name not in the table.
std::optional<std::uint16_t> CipherCode(std::string_view name);

// For each name in order, its code; unknown names are skipped, repeated names repeated.
std::vector<std::uint16_t> CipherAliasesToCodes(const std::vector<std::string>& names);

}  // namespace orv::platform::http
