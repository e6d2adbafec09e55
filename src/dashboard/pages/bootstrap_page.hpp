#pragma once
// GET and POST /bootstrap: the first-run set-up of a dashboard that has no organisation yet.
// The form names an organisation and its first administrator; the page creates both through
// the admin API's own handlers (in-process), sets the administrator's password through the
// management API's password handler, and signs the administrator in. Once any organisation
// exists the page only redirects to "/".
//
// Set-ups never overlap: within the process a mutex, and across the dashboards that share one
// Redis a claim key (SET NX with a lifetime, released only by its holder), guard the check
// "no organisation yet" together with the creation, so two simultaneous first posts cannot
// both create an organisation and an administrator.
#include <chrono>
#include <string_view>

#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::pages {

using web::AdminContext;
using web::APIContext;
using web::Context;
using web::HandlerOf;
using web::Registry;

// The handlers the set-up calls in-process.
struct BootstrapOperations {
  HandlerOf<AdminContext> CreateOrganisation;
  HandlerOf<AdminContext> CreateUser;
  HandlerOf<APIContext> UpdateUserPassword;
};

// The admin API's "CreateOrganisation" and "CreateUser" and the management API's
// "UpdateUserPassword" as registered; a missing one stays empty (the set-up then fails).
BootstrapOperations BootstrapOperationsFrom(const Registry& registry);

// The claim key (on RedisConn) and how long a claim lives when its holder never releases it.
inline constexpr std::string_view kBootstrapClaimKey = "dashboard-bootstrap-claim";
inline constexpr std::int64_t kBootstrapClaimLifetime = 60;
// How long a set-up waits for another one to finish before it gives up.
inline constexpr std::chrono::seconds kBootstrapClaimWait{15};

void Bootstrap(Context& ctx, const BootstrapOperations& operations);

}  // namespace orv::dashboard::pages
