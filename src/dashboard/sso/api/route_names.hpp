#pragma once
// The names under which this folder registers its route handlers: the route tables name them
// with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::sso::api {

inline constexpr std::string_view kCreateSSONonce = "CreateSSONonce";
inline constexpr std::string_view kSSODashboardLoginHandler = "SSODashboardLoginHandler";

}  // namespace orv::dashboard::sso::api
