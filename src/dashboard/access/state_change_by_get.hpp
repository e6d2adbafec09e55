#pragma once
// The checks of a write for the few management-API routes that change state although their
// method is GET (kept for the clients that call them so).
#include "dashboard/web/context.hpp"

namespace orv::dashboard::access {

using web::APIContext;

// Whether the request passes what the same change by PUT would have to pass: the write right of
// the path's permission group and, for a caller signed in by session cookie, the CSRF token in
// the "X-CSRF-Token" header. Runs after APIAuthorisationRequired and CSRFAPIMiddleware; a
// refusal is answered (403 with the permission text, or 400 "CSRF Failure") and gives false.
bool PassesAsStateChange(APIContext& ctx);

}  // namespace orv::dashboard::access
