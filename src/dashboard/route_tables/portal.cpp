// The developer portal's routes and the middleware chains of its routers.
#include "dashboard/route_tables/routers.hpp"

#include "dashboard/analytics/api/route_names.hpp"
#include "dashboard/route_tables/not_built.hpp"

namespace orv::dashboard::route_tables {
namespace {

using web::PortalRoute;

using M = web::PortalMount;
constexpr PortalRoute kPortalRoutes[] = {
    {"GET", "/activity/me/:orgId/:keyId/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetMyActivityByKeyDetail, M::kApiPublic},
    {"GET", "/register/", not_built::kPortalSignUpHandler, M::kPortalForms},
    {"POST", "/register/", not_built::kPortalSignUpHandler, M::kPortalForms},
    {"GET", "/login/", not_built::kPortalLoginGetHandler, M::kPortalForms},
    {"POST", "/login/", not_built::kPortalLoginPostHandler, M::kPortalForms},
    {"GET", "/password_reset/", not_built::kPortalPasswordReset, M::kPortalForms},
    {"POST", "/password_reset/", not_built::kPortalPasswordReset, M::kPortalForms},
    {"GET", "/policies/request", not_built::kPortalKeyRequestHandler, M::kMemberForms},
    {"POST", "/policies/request", not_built::kPortalKeyRequestHandler, M::kMemberForms},
    {"GET", "/policies/:policyId/request", not_built::kPortalKeyRequestHandlerV2, M::kMemberForms},
    {"POST", "/policies/:policyId/request", not_built::kPortalKeyRequestHandlerV2, M::kMemberForms},
    {"GET", "/keys/:key", not_built::kPortalKeyHandler, M::kMemberForms},
    {"POST", "/keys/:key", not_built::kPortalKeyHandler, M::kMemberForms},
    {"GET", "/custom/custom.css", not_built::kPortalCustomCSSHandler, M::kPortal},
    {"GET", "/logout/", not_built::kPortalLogoutHandler, M::kPortal},
    {"GET", "/sso/", not_built::kPortalSSOLoginHandler, M::kPortal},
    {"GET", "/:pageSlug/", not_built::kPortalPageHandler, M::kPortal},
    {"GET", "/", not_built::kPortalHomePageHandler, M::kPortal},
    {"GET", "/", not_built::kPortalCatalogueHandler, M::kCatalogue},
    {"GET", "/:apiDocID/documentation/raw", not_built::kRawDocsRenderer, M::kCatalogue},
    {"GET", "/:apiDocID/documentation", not_built::kPortalDocumentationHandler, M::kCatalogue},
    {"GET", "/", not_built::kPortalOAuthHandler, M::kOAuthClients},
    {"GET", "/catalogue", not_built::kPortalOAuthCatalogue, M::kOAuthClients},
    {"DELETE", "/:clientID", not_built::kDeleteOAuthClient, M::kOAuthClients},
    {"GET", "/new", not_built::kCreatePortalOAuthClient, M::kOAuthClients},
    {"POST", "/new", not_built::kCreatePortalOAuthClient, M::kOAuthClients},
    {"POST", "/:appId/revoke", not_built::kPortalOAuthRevokeToken, M::kOAuthClients},
    {"POST", "/:appId/revoke_all", not_built::kPortalOAuthRevokeAllTokens, M::kOAuthClients},
    {"GET", "/", not_built::kPortalDeveloperHomePageHandler, M::kMember},
    {"GET", "/profile/", not_built::kPortalProfileHandler, M::kMember},
    {"POST", "/profile/", not_built::kPortalProfileHandler, M::kMember},
    {"GET", "/:pageSlug/", not_built::kPortalPageHandler, M::kMember},
};

constexpr std::string_view kPortalChain[] = {
    not_built::kPortalOrgIdGetter, not_built::kPortalMenuGetter, not_built::kUserDataSetter,
    not_built::kPortalConfigSetter};
constexpr std::string_view kMemberChain[] = {
    not_built::kPortalOrgIdGetter,          not_built::kPortalMenuGetter,
    not_built::kPortalAuthorisationChecker, not_built::kUserDataSetter,
    not_built::kPortalInactiveUserChecker,  not_built::kPortalConfigSetter};

}  // namespace

std::span<const web::PortalRoute> PortalRoutes() { return kPortalRoutes; }
std::span<const std::string_view> PortalChain() { return kPortalChain; }
std::span<const std::string_view> MemberChain() { return kMemberChain; }

}  // namespace orv::dashboard::route_tables
