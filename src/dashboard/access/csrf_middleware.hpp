#pragma once
// Cross-site request forgery protection of the dashboard's forms and of the management API.
#include "dashboard/web/context.hpp"

namespace orv::dashboard::access {

namespace router = platform::router;
namespace http = platform::http;
using web::APIContext;
using web::Context;

// Runs a fresh CSRF check for the request: safe methods and valid tokens continue down the
// chain, everything else ends in CSRFFailure. The token cookie is HttpOnly, Secure with
// host_config.secure_cookies, and lives a year.
void CSRFMiddleware(Context& ctx, const router::Next& next);

// The management API: a caller that authenticated with the user's access key (a tool, not a
// browser) skips the check; session tokens get CSRFMiddleware. Runs after
// APIAuthorisationRequired, which sets the session.
void CSRFAPIMiddleware(APIContext& ctx, const router::Next& next);

// Whether the caller authenticated with the user's access key (a tool, not a browser) rather
// than a session cookie. Runs after APIAuthorisationRequired, which sets the session.
bool SignedInByAccessKey(const APIContext& ctx);

// The answer to a failed check: plain text 400 "CSRF Failure".
void CSRFFailure(http::Request& request, http::Response& response);

}  // namespace orv::dashboard::access
