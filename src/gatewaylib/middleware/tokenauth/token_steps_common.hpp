#pragma once
// What the token steps (JWT, OpenID Connect, HTTP signatures) share beyond the key lookup and failure reports
// of every authentication step.
#include <cstdint>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

// The seconds since the Unix epoch.
std::int64_t UnixNow();

// session::ApplyPolicies with the node's policies in force for the API.
Status ApplyLoadedPolicies(user::SessionState& session, const apidef::APIDefinition& definition);

}  // namespace orv::gatewaylib::middleware::tokenauth
