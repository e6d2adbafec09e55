#pragma once
// The names under which this folder registers its route handlers: the route tables name them
// with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::portal::api {

// The portal's management and admin API.

// The portal's own pages and guards.

}  // namespace orv::dashboard::portal::api
