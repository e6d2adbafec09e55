#pragma once
// How the client logs a body: by its size, never its content.
#include <fmt/format.h>

#include <string>

namespace orv::identitybroker::orvapi {

inline std::string SizeOf(const std::string& body) { return fmt::format("{} bytes", body.size()); }

}  // namespace orv::identitybroker::orvapi
