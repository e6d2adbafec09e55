#pragma once
// GET /: the browser's entry to the dashboard. Depending on the configuration and the
// caller's session it answers the maintenance page, the first-run redirect to /bootstrap, the
// sign-in page (or a redirect to an outside sign-in page), a redirect to the alternative
// dashboard, or the shell page that starts the web client with everything the client needs
// before its first API call.
#include <string_view>

#include "dashboard/web/context.hpp"

namespace orv::dashboard::pages {

using web::Context;

// The version the shell page shows.
inline constexpr std::string_view kDashboardVersion = "v3.0.1";

void ShowIndex(Context& ctx);

}  // namespace orv::dashboard::pages
