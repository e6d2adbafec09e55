#pragma once
// The sign-in routes of the in-process broker ("/auth/:id/:provider" and its callback): the
// profile named by the path hands the browser to its provider and takes it back.
#include "dashboard/web/context.hpp"

namespace orv::dashboard::sso::api {

void HandleAuth(web::Context& ctx);
void HandleAuthCallback(web::Context& ctx);
// The profile's service-provider metadata (mounted on no route).
void HandleSAMLMetadata(web::Context& ctx);

}  // namespace orv::dashboard::sso::api
