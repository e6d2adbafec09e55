#pragma once
// Logging and query helpers shared by the control-API client's files (not for use outside).
#include <string>
#include <string_view>

#include "lib/log/logger.hpp"

namespace orv::dashboard::keys {

orv::log::Entry GatewayLog();

// The fixed line an operation logs when the gateway cannot be reached.
struct TransportLine {
  std::string_view text;
  bool error_as_field = false;   // the error as the entry's "error" field, not in the line
  bool fails_with_line = false;  // the operation fails with the line, not the transport error
};
void LogWithError(const TransportLine& line, std::string_view error);

// "name=value" with the value form-encoded.
std::string QueryMember(std::string_view name, std::string_view value);

}  // namespace orv::dashboard::keys
