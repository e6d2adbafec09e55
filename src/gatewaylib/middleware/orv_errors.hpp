#pragma once
// The gateway's named errors: an id such as "auth.key_not_found" with the message and status a
// step fails with. The table is empty until the node's start installs it, and only read after.
//
//   return FailWithOrvError("auth.key_not_found");   // 403 "Access to this API has been
//   disallowed"
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware {

using OrvErrorTable = std::map<std::string, config::OrvError>;

// The rows of the auth token and OAuth steps, each replaced by its entry of
// `override_messages` when the configuration has one (other override ids are left out).
OrvErrorTable BuildOrvErrors(const std::map<std::string, config::OrvError>& overrides);

// The node's table: empty until InstallOrvErrors.
std::shared_ptr<const OrvErrorTable> OrvErrors();
// At the node's start, before any request.
void InstallOrvErrors(OrvErrorTable table);

// The outcome of a step that fails with a named error; an id the table lacks is a fault of the
// step: 500 "Internal Server Error", logged.
Outcome FailWithOrvError(std::string_view id);

}  // namespace orv::gatewaylib::middleware
