#pragma once
// The names under which this folder registers its route handlers: the route tables name them
// with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::portal::api {

// The portal's management and admin API.

// The portal's own pages and guards.
// Handlers.
inline constexpr std::string_view kPortalSignUpHandler = "PortalSignUpHandler";
inline constexpr std::string_view kPortalLoginGetHandler = "PortalLoginGetHandler";
inline constexpr std::string_view kPortalLoginPostHandler = "PortalLoginPostHandler";
inline constexpr std::string_view kPortalPasswordReset = "PortalPasswordReset";
inline constexpr std::string_view kPortalKeyRequestHandler = "PortalKeyRequestHandler";
inline constexpr std::string_view kPortalKeyRequestHandlerV2 = "PortalKeyRequestHandlerV2";
inline constexpr std::string_view kPortalKeyHandler = "PortalKeyHandler";
inline constexpr std::string_view kPortalCustomCSSHandler = "PortalCustomCSSHandler";
inline constexpr std::string_view kPortalLogoutHandler = "PortalLogoutHandler";
inline constexpr std::string_view kPortalSSOLoginHandler = "PortalSSOLoginHandler";
inline constexpr std::string_view kPortalPageHandler = "PortalPageHandler";
inline constexpr std::string_view kPortalHomePageHandler = "PortalHomePageHandler";
inline constexpr std::string_view kPortalCatalogueHandler = "PortalCatalogueHandler";
inline constexpr std::string_view kRawDocsRenderer = "RawDocsRenderer";
inline constexpr std::string_view kPortalDocumentationHandler = "PortalDocumentationHandler";
inline constexpr std::string_view kPortalOAuthHandler = "PortalOAuthHandler";
inline constexpr std::string_view kPortalOAuthCatalogue = "PortalOAuthCatalogue";
inline constexpr std::string_view kDeleteOAuthClient = "DeleteOAuthClient";
inline constexpr std::string_view kCreatePortalOAuthClient = "CreatePortalOAuthClient";
inline constexpr std::string_view kPortalOAuthRevokeToken = "PortalOAuthRevokeToken";
inline constexpr std::string_view kPortalOAuthRevokeAllTokens = "PortalOAuthRevokeAllTokens";
inline constexpr std::string_view kPortalDeveloperHomePageHandler =
    "PortalDeveloperHomePageHandler";
inline constexpr std::string_view kPortalProfileHandler = "PortalProfileHandler";
// Guards (middleware).
inline constexpr std::string_view kPortalOrgIdGetter = "PortalOrgIdGetter";
inline constexpr std::string_view kPortalMenuGetter = "PortalMenuGetter";
inline constexpr std::string_view kUserDataSetter = "UserDataSetter";
inline constexpr std::string_view kPortalConfigSetter = "PortalConfigSetter";
inline constexpr std::string_view kPortalAuthorisationChecker = "PortalAuthorisationChecker";
inline constexpr std::string_view kPortalInactiveUserChecker = "PortalInactiveUserChecker";
inline constexpr std::string_view kPortalNoAuthorisationChecker = "PortalNoAuthorisationChecker";
inline constexpr std::string_view kPortalCatalogueLoginOnlyMiddleware =
    "PortalCatalogueLoginOnlyMiddleware";

}  // namespace orv::dashboard::portal::api
