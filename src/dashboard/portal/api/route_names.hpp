/*
 * Holds a string constant for each route handler and guard that register.cpp lists, so that the
 * registration and the route tables share one spelling. Each value is the constant's name without
 * the leading k, and also the name of the function registered under it. The compiler catches a
 * constant that does not exist, but not a wrong one that does: two names that differ by one letter
 * are both valid. The constants are inline, so many sources can include the header without a
 * second definition, and they view string literals, which last as long as the program.
 */
#pragma once
// The names under which this folder registers its route handlers: the route tables name them
// with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::portal::api {

// The portal's management and admin API.
inline constexpr std::string_view kGetPortalConfig = "GetPortalConfig";
inline constexpr std::string_view kUpdatePortalConfig = "UpdatePortalConfig";
// The verb is "CreateNew" here, as for the menu and the catalogue, but plain "Create" for the
// style sheet, pages, policies and developers.
inline constexpr std::string_view kCreateNewPortalConfig = "CreateNewPortalConfig";
inline constexpr std::string_view kGetPortalMenus = "GetPortalMenus";
inline constexpr std::string_view kUpdatePortalMenus = "UpdatePortalMenus";
// Singular, while the get and update names above say "Menus".
inline constexpr std::string_view kCreateNewPortalMenu = "CreateNewPortalMenu";
inline constexpr std::string_view kGetPortalCSS = "GetPortalCSS";
inline constexpr std::string_view kUpdatePortalCSS = "UpdatePortalCSS";
inline constexpr std::string_view kCreatePortalCSS = "CreatePortalCSS";
// One letter apart from kGetPortalPage below. Either compiles in a route table, but they lead to
// different functions, so check which one the route needs.
inline constexpr std::string_view kGetPortalPages = "GetPortalPages";
inline constexpr std::string_view kCreatePortalPage = "CreatePortalPage";
inline constexpr std::string_view kGetPortalPage = "GetPortalPage";
inline constexpr std::string_view kUpdatePortalPage = "UpdatePortalPage";
inline constexpr std::string_view kDeletePortalPage = "DeletePortalPage";
// The admin handler, which takes an APIContext; the portal's own catalogue page is
// kPortalCatalogueHandler, which takes a PortalContext.
inline constexpr std::string_view kGetPortalCatalogue = "GetPortalCatalogue";
inline constexpr std::string_view kCreateNewPortalCatalogue = "CreateNewPortalCatalogue";
inline constexpr std::string_view kUpdatePortalCatalogue = "UpdatePortalCatalogue";
inline constexpr std::string_view kPortalPolicySearch = "PortalPolicySearch";
inline constexpr std::string_view kGetPortalPolicies = "GetPortalPolicies";
inline constexpr std::string_view kGetPortalPolicy = "GetPortalPolicy";
inline constexpr std::string_view kCreatePortalPolicy = "CreatePortalPolicy";
inline constexpr std::string_view kUpdatePortalPolicy = "UpdatePortalPolicy";
inline constexpr std::string_view kDeletePortalPolicy = "DeletePortalPolicy";
// The plural "Developers" is used for the lookups by API and by policy, the singular for those by
// e-mail and by SSO key.
inline constexpr std::string_view kGetPortalDevelopersByAPIID = "GetPortalDevelopersByAPIID";
inline constexpr std::string_view kGetPortalDevelopersByPolicyID = "GetPortalDevelopersByPolicyID";
inline constexpr std::string_view kGetPortalDeveloperByEmail = "GetPortalDeveloperByEmail";
inline constexpr std::string_view kGetPortalDeveloperBySSOKey = "GetPortalDeveloperBySSOKey";
inline constexpr std::string_view kGetPortalDeveloper = "GetPortalDeveloper";
inline constexpr std::string_view kUpdatePortalDeveloper = "UpdatePortalDeveloper";
inline constexpr std::string_view kDeletePortalDeveloper = "DeletePortalDeveloper";
inline constexpr std::string_view kGetPortalDevelopers = "GetPortalDevelopers";
inline constexpr std::string_view kCreatePortalDeveloper = "CreatePortalDeveloper";
inline constexpr std::string_view kResetPortalDeveloperPassword = "ResetPortalDeveloperPassword";
inline constexpr std::string_view kDeveloperSearch = "DeveloperSearch";
inline constexpr std::string_view kChangePortalDeveloperKeyPolicy =
    "ChangePortalDeveloperKeyPolicy";
inline constexpr std::string_view kRevokeDeveloperKey = "RevokeDeveloperKey";
inline constexpr std::string_view kResetDeveloperKeyQuota = "ResetDeveloperKeyQuota";
// Spelt "Oauth" here but "OAuth" in the page names below, so a case-sensitive search for one
// spelling misses the other.
inline constexpr std::string_view kRevokeOauthDeveloperTokens = "RevokeOauthDeveloperTokens";
inline constexpr std::string_view kGetKeyRequests = "GetKeyRequests";
inline constexpr std::string_view kGetKeyRequest = "GetKeyRequest";
// Belongs to the admin API; the portal's pages have kPortalKeyRequestHandler and its V2 for key
// requests, with another context type.
inline constexpr std::string_view kCreateKeyRequest = "CreateKeyRequest";
inline constexpr std::string_view kUpdateKeyRequest = "UpdateKeyRequest";
inline constexpr std::string_view kDeleteKeyRequest = "DeleteKeyRequest";
inline constexpr std::string_view kPortalApproveKeyRequest = "PortalApproveKeyRequest";
inline constexpr std::string_view kCreatePortalDeveloperSubscription =
    "CreatePortalDeveloperSubscription";
inline constexpr std::string_view kUploadDocumentation = "UploadDocumentation";
inline constexpr std::string_view kDeleteDocumentation = "DeleteDocumentation";
inline constexpr std::string_view kSetOrgCNAME = "SetOrgCNAME";

// The portal's own pages and guards.
// Handlers.
inline constexpr std::string_view kPortalSignUpHandler = "PortalSignUpHandler";
inline constexpr std::string_view kPortalLoginGetHandler = "PortalLoginGetHandler";
inline constexpr std::string_view kPortalLoginPostHandler = "PortalLoginPostHandler";
inline constexpr std::string_view kPortalPasswordReset = "PortalPasswordReset";
// The V2 name below belongs to a separate function, and both are registered, so a route must name
// the one it means.
inline constexpr std::string_view kPortalKeyRequestHandler = "PortalKeyRequestHandler";
inline constexpr std::string_view kPortalKeyRequestHandlerV2 = "PortalKeyRequestHandlerV2";
inline constexpr std::string_view kPortalKeyHandler = "PortalKeyHandler";
inline constexpr std::string_view kPortalCustomCSSHandler = "PortalCustomCSSHandler";
inline constexpr std::string_view kPortalLogoutHandler = "PortalLogoutHandler";
inline constexpr std::string_view kPortalSSOLoginHandler = "PortalSSOLoginHandler";
// Three names end in "PageHandler": this one, kPortalHomePageHandler and
// kPortalDeveloperHomePageHandler; each has its own function.
inline constexpr std::string_view kPortalPageHandler = "PortalPageHandler";
inline constexpr std::string_view kPortalHomePageHandler = "PortalHomePageHandler";
inline constexpr std::string_view kPortalCatalogueHandler = "PortalCatalogueHandler";
inline constexpr std::string_view kRawDocsRenderer = "RawDocsRenderer";
inline constexpr std::string_view kPortalDocumentationHandler = "PortalDocumentationHandler";
inline constexpr std::string_view kPortalOAuthHandler = "PortalOAuthHandler";
inline constexpr std::string_view kPortalOAuthCatalogue = "PortalOAuthCatalogue";
// No "Portal" in this name, though its counterpart kCreatePortalOAuthClient has it; the function
// is named the same way.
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
// The one guard whose name does not begin with "Portal".
inline constexpr std::string_view kUserDataSetter = "UserDataSetter";
inline constexpr std::string_view kPortalConfigSetter = "PortalConfigSetter";
// Two lines below stands the same name with "No" in it; picking the wrong one puts a different
// guard on the route without a compile error.
inline constexpr std::string_view kPortalAuthorisationChecker = "PortalAuthorisationChecker";
inline constexpr std::string_view kPortalInactiveUserChecker = "PortalInactiveUserChecker";
inline constexpr std::string_view kPortalNoAuthorisationChecker = "PortalNoAuthorisationChecker";
inline constexpr std::string_view kPortalCatalogueLoginOnlyMiddleware =
    "PortalCatalogueLoginOnlyMiddleware";

}  // namespace orv::dashboard::portal::api
