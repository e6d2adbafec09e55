#pragma once
// JavaScript hooks kept as files beside the node: `middleware_path`/<api_id>/{pre, auth,
// post_auth, post}/*.js, each file one hook named by its base name up to the first "." (a
// name ending in "_with_session" asks for the session). They join the hooks the definition
// names before the API's chain is planned, so a reload picks up files added since.
#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"

namespace orv::gatewaylib::jsvm {

// Adds the API's hook files to its definition: pre and post files after the definition's own
// hooks, post_auth files before them, the last auth file as the authentication check.
void LoadCustomMiddleware(apidef::APIDefinition& definition, const config::Config& conf);

}  // namespace orv::gatewaylib::jsvm
