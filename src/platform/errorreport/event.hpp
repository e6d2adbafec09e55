#pragma once
// One error report as it goes to the reporting service: a JSON event.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::platform::errorreport {

struct Report {
  std::string level;  // the service's level name: "fatal", "error", ...
  std::string message;
  std::string logger;  // the component that wrote the entry; may be empty
  std::vector<std::pair<std::string, std::string>> fields;
  std::int64_t unix_ns = 0;  // when the entry was written
};

// The event's JSON: event_id, timestamp (RFC 3339, UTC), level, logger, platform, message,
// server_name and the fields as "extra".
std::string EventJson(const Report& report, std::string_view event_id,
                      std::string_view server_name);

}  // namespace orv::platform::errorreport
