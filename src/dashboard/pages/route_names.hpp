#pragma once
// The names under which this folder registers its route handlers: the route tables
// name them with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::pages {

// Handlers.
inline constexpr std::string_view kLoginHandler = "LoginHandler";
inline constexpr std::string_view kLogoutHandler = "LogoutHandler";
inline constexpr std::string_view kPasswordResetHandler = "PasswordResetHandler";
inline constexpr std::string_view kLanguageLoader = "LanguageLoader";
inline constexpr std::string_view kShowIndex = "ShowIndex";
inline constexpr std::string_view kBootstrap = "Bootstrap";

}  // namespace orv::dashboard::pages
