#pragma once
// The names under which this folder registers its route handlers: the route tables name them
// with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::sso::api {

inline constexpr std::string_view kCreateSSONonce = "CreateSSONonce";
inline constexpr std::string_view kSSODashboardLoginHandler = "SSODashboardLoginHandler";

// The in-process identity broker: its profile API and its sign-in routes.
inline constexpr std::string_view kInternalOibSave = "internalOibSave";
inline constexpr std::string_view kInternalOibGetProfileDetail = "internalOibGetProfileDetail";
inline constexpr std::string_view kInternalOibUpdateProfile = "internalOibUpdateProfile";
inline constexpr std::string_view kInternalOibAddProfile = "internalOibAddProfile";
inline constexpr std::string_view kInternalOibDeleteProfile = "internalOibDeleteProfile";
inline constexpr std::string_view kInternalOibGetProfiles = "internalOibGetProfiles";
inline constexpr std::string_view kHandleAuth = "HandleAuth";
inline constexpr std::string_view kHandleAuthCallback = "HandleAuthCallback";

// The profile API proxied to an external identity broker.
inline constexpr std::string_view kOIBSave = "OIBSave";
inline constexpr std::string_view kGetProfileDetail = "GetProfileDetail";
inline constexpr std::string_view kUpdateProfile = "UpdateProfile";
inline constexpr std::string_view kAddProfile = "AddProfile";
inline constexpr std::string_view kDeleteProfile = "DeleteProfile";
inline constexpr std::string_view kGetProfiles = "GetProfiles";

}  // namespace orv::dashboard::sso::api
