#pragma once
// Hands the dashboard's own pages (sign-in, sign-out, index, password reset, first-run set-up)
// to the route build.
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::pages {

using web::Registry;

void RegisterPages(Registry& registry);

}  // namespace orv::dashboard::pages
