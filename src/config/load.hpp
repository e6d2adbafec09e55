#pragma once
// Reading the configuration file with its environment overrides, and writing it back.
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace orv::config {

// The file used when none is named, and the fall-back when the named one cannot be read.
inline constexpr std::string_view kDefaultConfigFile = "orv_analytics.conf";
// Prefix of the environment variables that override the file.
inline constexpr std::string_view kEnvPrefix = "ORV_DB";
inline constexpr int kDefaultNotificationsListenPort = 5000;
// Used when the file leaves page_size at 0 or below: paged answers need a positive size.
inline constexpr int kDefaultPageSize = 10;

// Fills `into` from the file at `path` (falling back once to kDefaultConfigFile when it cannot
// be read), then from the "ORV_DB" variables, then applies the defaults. Never fails: every
// problem is logged and loading goes on with what the record holds.
void Load(const std::string& path, Config& into);

// Writes the record as JSON, four spaces per level, members in record order, no newline after
// the closing brace; creates the file with mode 0644 or replaces its contents.
Status WriteConf(const std::string& path, const Config& conf);

}  // namespace orv::config
