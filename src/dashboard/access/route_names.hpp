#pragma once
// The names under which this folder registers its route handlers and guards: the route tables
// name them with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::access {

// Handlers.
inline constexpr std::string_view kVerifyDeveloperCredentials = "VerifyDeveloperCredentials";

// Guards (middleware).
inline constexpr std::string_view kAPIAuthorisationRequired = "APIAuthorisationRequired";
inline constexpr std::string_view kVerifyRequestOwnership = "VerifyRequestOwnership";
inline constexpr std::string_view kAdminAuthRequired = "AdminAuthRequired";
inline constexpr std::string_view kCSRFMiddleware = "CSRFMiddleware";
inline constexpr std::string_view kCSRFAPIMiddleware = "CSRFAPIMiddleware";

}  // namespace orv::dashboard::access
