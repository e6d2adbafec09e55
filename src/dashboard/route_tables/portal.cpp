// The developer portal's routes and the middleware chains of its routers.
#include "dashboard/route_tables/routers.hpp"

#include "dashboard/analytics/api/route_names.hpp"
#include "dashboard/portal/api/route_names.hpp"

namespace orv::dashboard::route_tables {
namespace {

using web::PortalRoute;

using M = web::PortalMount;
// A path is only meaningful together with its mount: GET "/" occurs four times, under kPortal,
// kCatalogue, kOAuthClients and kMember, each time with another handler. The rows are kept in
// registration order, and under kPortal the fixed paths such as "/logout/" and "/sso/" stand above
// "/:pageSlug/", whose pattern fits them as well. Moving a row to another mount changes what runs
// ahead of its handler, even when method and path stay the same.
constexpr PortalRoute kPortalRoutes[] = {
    {"GET", "/activity/me/:orgId/:keyId/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetMyActivityByKeyDetail, M::kApiPublic},
    {"GET", "/register/", portal::api::kPortalSignUpHandler, M::kPortalForms},
    {"POST", "/register/", portal::api::kPortalSignUpHandler, M::kPortalForms},
    {"GET", "/login/", portal::api::kPortalLoginGetHandler, M::kPortalForms},
    {"POST", "/login/", portal::api::kPortalLoginPostHandler, M::kPortalForms},
    {"GET", "/password_reset/", portal::api::kPortalPasswordReset, M::kPortalForms},
    {"POST", "/password_reset/", portal::api::kPortalPasswordReset, M::kPortalForms},
    {"GET", "/policies/request", portal::api::kPortalKeyRequestHandler, M::kMemberForms},
    {"POST", "/policies/request", portal::api::kPortalKeyRequestHandler, M::kMemberForms},
    {"GET", "/policies/:policyId/request", portal::api::kPortalKeyRequestHandlerV2, M::kMemberForms},
    {"POST", "/policies/:policyId/request", portal::api::kPortalKeyRequestHandlerV2, M::kMemberForms},
    {"GET", "/keys/:key", portal::api::kPortalKeyHandler, M::kMemberForms},
    {"POST", "/keys/:key", portal::api::kPortalKeyHandler, M::kMemberForms},
    {"GET", "/custom/custom.css", portal::api::kPortalCustomCSSHandler, M::kPortal},
    {"GET", "/logout/", portal::api::kPortalLogoutHandler, M::kPortal},
    // The page frame's sign-out form posts its token here.
    {"POST", "/logout/", portal::api::kPortalLogoutHandler, M::kMemberForms},
    {"GET", "/sso/", portal::api::kPortalSSOLoginHandler, M::kPortal},
    {"GET", "/:pageSlug/", portal::api::kPortalPageHandler, M::kPortal},
    {"GET", "/", portal::api::kPortalHomePageHandler, M::kPortal},
    {"GET", "/", portal::api::kPortalCatalogueHandler, M::kCatalogue},
    {"GET", "/:apiDocID/documentation/raw", portal::api::kRawDocsRenderer, M::kCatalogue},
    {"GET", "/:apiDocID/documentation", portal::api::kPortalDocumentationHandler, M::kCatalogue},
    {"GET", "/", portal::api::kPortalOAuthHandler, M::kOAuthClients},
    {"GET", "/catalogue", portal::api::kPortalOAuthCatalogue, M::kOAuthClients},
    {"DELETE", "/:clientID", portal::api::kDeleteOAuthClient, M::kOAuthClients},
    {"GET", "/new", portal::api::kCreatePortalOAuthClient, M::kOAuthClients},
    {"POST", "/new", portal::api::kCreatePortalOAuthClient, M::kOAuthClients},
    {"POST", "/:appId/revoke", portal::api::kPortalOAuthRevokeToken, M::kOAuthClients},
    {"POST", "/:appId/revoke_all", portal::api::kPortalOAuthRevokeAllTokens, M::kOAuthClients},
    {"GET", "/", portal::api::kPortalDeveloperHomePageHandler, M::kMember},
    {"GET", "/profile/", portal::api::kPortalProfileHandler, M::kMemberForms},
    // The profile form changes the account: its token is checked like every other form's.
    {"POST", "/profile/", portal::api::kPortalProfileHandler, M::kMemberForms},
    {"GET", "/:pageSlug/", portal::api::kPortalPageHandler, M::kMember},
};

// The order of the entries is the order of the chain, so inserting a name at another place changes
// what has already run when it is reached.
constexpr std::string_view kPortalChain[] = {
    portal::api::kPortalOrgIdGetter, portal::api::kPortalMenuGetter, portal::api::kUserDataSetter,
    portal::api::kPortalConfigSetter};
// This is kPortalChain with two checks added: kPortalAuthorisationChecker directly before
// kUserDataSetter, and kPortalInactiveUserChecker directly after it. Without those two the
// remaining four names stand in the same order as in kPortalChain, so a change to the common steps
// has to be made in both arrays.
constexpr std::string_view kMemberChain[] = {
    portal::api::kPortalOrgIdGetter,          portal::api::kPortalMenuGetter,
    portal::api::kPortalAuthorisationChecker, portal::api::kUserDataSetter,
    portal::api::kPortalInactiveUserChecker,  portal::api::kPortalConfigSetter};

}  // namespace

std::span<const web::PortalRoute> PortalRoutes() { return kPortalRoutes; }
// PortalChain and MemberChain return the same type, so the compiler would accept them swapped in
// DashboardRouteTables; the member routes would then lose their two extra checks.
std::span<const std::string_view> PortalChain() { return kPortalChain; }
std::span<const std::string_view> MemberChain() { return kMemberChain; }

}  // namespace orv::dashboard::route_tables
