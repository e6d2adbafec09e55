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

}  // namespace orv::dashboard::route_tables
