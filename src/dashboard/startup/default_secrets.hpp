#pragma once
// Warnings for secrets that still hold their shipped defaults.
#include <string_view>

#include "config/config.hpp"

namespace orv::dashboard::startup {

// The shipped defaults; only compared, never used as credentials.
inline constexpr std::string_view kDefaultOrvApiSecret = "a9c41f7b0d8e2c5a6b3f9e1d4c7a0b8e";
inline constexpr std::string_view kDefaultNodeSecret = "a9c41f7b0d8e2c5a6b3f9e1d4c7a0b8e";
inline constexpr std::string_view kDefaultAdminSecret = "69081";

// Logs one warning, naming the key but never the value, for each secret still at its default.
void CheckDefaultSecrets(const config::Config& conf);

}  // namespace orv::dashboard::startup
