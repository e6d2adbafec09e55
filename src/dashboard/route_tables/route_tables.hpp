#pragma once
// The dashboard's route tables: every route of its HTTP surfaces with its handler, the guards
// of its chain, its audit action and permission group. Handlers and guards are named by the
// constants of the folders that register them (their route_names.hpp), so the tables stand
// above every folder that registers routes; the start-up hands them to the route build.
#include <span>
#include <string_view>

#include "dashboard/web/route_tables.hpp"

namespace orv::dashboard::route_tables {

const web::RouteTables& DashboardRouteTables();

// The handler and guard names of the tables whose subsystem is not built yet: nothing
// registers them, so their routes stay unmounted.
std::span<const std::string_view> NotBuiltYet();

}  // namespace orv::dashboard::route_tables
