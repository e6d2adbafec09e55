// The one registration of the portal handlers.
#include <string_view>
#include <utility>

#include "dashboard/portal/api/admin_handlers.hpp"
#include "dashboard/portal/api/handlers.hpp"
#include "dashboard/portal/api/kept_pages_check.hpp"
#include "dashboard/portal/api/portal_guards.hpp"
#include "dashboard/portal/api/portal_pages.hpp"
#include "dashboard/portal/api/route_names.hpp"

namespace orv::dashboard::portal::api {

// Fills the registry in steps: the admin handlers that take an APIContext, the guards, then the
// pages that take a PortalContext. A new handler needs its constant in route_names.hpp and a row
// in the table of its context type; without the row the program still compiles, but the name is
// not registered here. The function pointer type of each table makes the compiler refuse a handler
// written for the other context.
void RegisterHandlers(web::Registry& registry) {
  // The portal's management and admin API.
  const std::pair<std::string_view, void (*)(APIContext&)> admin_handlers[] = {
      {kGetPortalConfig, GetPortalConfig},
      {kUpdatePortalConfig, UpdatePortalConfig},
      {kCreateNewPortalConfig, CreateNewPortalConfig},
      {kGetPortalMenus, GetPortalMenus},
      {kUpdatePortalMenus, UpdatePortalMenus},
      {kCreateNewPortalMenu, CreateNewPortalMenu},
      {kGetPortalCSS, GetPortalCSS},
      {kUpdatePortalCSS, UpdatePortalCSS},
      {kCreatePortalCSS, CreatePortalCSS},
      {kGetPortalPages, GetPortalPages},
      {kCreatePortalPage, CreatePortalPage},
      {kGetPortalPage, GetPortalPage},
      {kUpdatePortalPage, UpdatePortalPage},
      {kDeletePortalPage, DeletePortalPage},
      {kGetPortalCatalogue, GetPortalCatalogue},
      {kCreateNewPortalCatalogue, CreateNewPortalCatalogue},
      {kUpdatePortalCatalogue, UpdatePortalCatalogue},
      {kPortalPolicySearch, PortalPolicySearch},
      {kGetPortalPolicies, GetPortalPolicies},
      {kGetPortalPolicy, GetPortalPolicy},
      {kCreatePortalPolicy, CreatePortalPolicy},
      {kUpdatePortalPolicy, UpdatePortalPolicy},
      {kDeletePortalPolicy, DeletePortalPolicy},
      {kGetPortalDevelopersByAPIID, GetPortalDevelopersByAPIID},
      {kGetPortalDevelopersByPolicyID, GetPortalDevelopersByPolicyID},
      {kGetPortalDeveloperByEmail, GetPortalDeveloperByEmail},
      {kGetPortalDeveloperBySSOKey, GetPortalDeveloperBySSOKey},
      {kGetPortalDeveloper, GetPortalDeveloper},
      {kUpdatePortalDeveloper, UpdatePortalDeveloper},
      {kDeletePortalDeveloper, DeletePortalDeveloper},
      {kGetPortalDevelopers, GetPortalDevelopers},
      {kCreatePortalDeveloper, CreatePortalDeveloper},
      {kResetPortalDeveloperPassword, ResetPortalDeveloperPassword},
      {kDeveloperSearch, DeveloperSearch},
      {kChangePortalDeveloperKeyPolicy, ChangePortalDeveloperKeyPolicy},
      {kRevokeDeveloperKey, RevokeDeveloperKey},
      {kResetDeveloperKeyQuota, ResetDeveloperKeyQuota},
      {kRevokeOauthDeveloperTokens, RevokeOauthDeveloperTokens},
      {kGetKeyRequests, GetKeyRequests},
      {kGetKeyRequest, GetKeyRequest},
      {kCreateKeyRequest, CreateKeyRequest},
      {kUpdateKeyRequest, UpdateKeyRequest},
      {kDeleteKeyRequest, DeleteKeyRequest},
      {kPortalApproveKeyRequest, PortalApproveKeyRequest},
      {kCreatePortalDeveloperSubscription, CreatePortalDeveloperSubscription},
      {kUploadDocumentation, UploadDocumentation},
      {kDeleteDocumentation, DeleteDocumentation},
      {kSetOrgCNAME, SetOrgCNAME},
      // END admin handlers
  };
  // The table is local and gone when the function returns. What the registry is handed are views
  // of string literals and pointers to functions, and both last as long as the program, so a
  // stored name or handler does not depend on the table.
  for (const auto& [name, handler] : admin_handlers) {
    registry.AddHandler<APIContext>(name, handler);
  }

  // The portal's own pages and guards.
  using web::PortalContext;
  using web::Use;
  // Guards go in through AddMiddleware, not AddHandler, and the context type is given to Use,
  // which wraps the function first. These lines only give each guard its name; a route gets a
  // guard when its route table names it, so removing a line here affects the routes that list that
  // name.
  registry.AddMiddleware(kPortalOrgIdGetter, Use<PortalContext>(PortalOrgIdGetter));
  registry.AddMiddleware(kPortalMenuGetter, Use<PortalContext>(PortalMenuGetter));
  registry.AddMiddleware(kUserDataSetter, Use<PortalContext>(UserDataSetter));
  registry.AddMiddleware(kPortalConfigSetter, Use<PortalContext>(PortalConfigSetter));
  // This name and the next differ only by "No", and both functions fit Use<PortalContext>, so
  // swapping them would still compile.
  registry.AddMiddleware(kPortalNoAuthorisationChecker,
                         Use<PortalContext>(PortalNoAuthorisationChecker));
  registry.AddMiddleware(kPortalAuthorisationChecker,
                         Use<PortalContext>(PortalAuthorisationChecker));
  registry.AddMiddleware(kPortalInactiveUserChecker, Use<PortalContext>(PortalInactiveUserChecker));
  registry.AddMiddleware(kPortalCatalogueLoginOnlyMiddleware,
                         Use<PortalContext>(PortalCatalogueLoginOnlyMiddleware));
  // Pages need a table of their own because one array has one function pointer type. Each row
  // pairs a constant with a function by hand: {kPortalLoginGetHandler, PortalLoginPostHandler}
  // would compile as well, since both handlers have the same signature.
  const std::pair<std::string_view, void (*)(PortalContext&)> pages[] = {
      {kPortalLoginGetHandler, PortalLoginGetHandler},
      {kPortalLoginPostHandler, PortalLoginPostHandler},
      {kPortalLogoutHandler, PortalLogoutHandler},
      {kPortalSignUpHandler, PortalSignUpHandler},
      {kPortalHomePageHandler, PortalHomePageHandler},
      {kPortalPageHandler, PortalPageHandler},
      {kPortalCatalogueHandler, PortalCatalogueHandler},
      {kPortalDocumentationHandler, PortalDocumentationHandler},
      {kRawDocsRenderer, RawDocsRenderer},
      {kPortalDeveloperHomePageHandler, PortalDeveloperHomePageHandler},
      {kPortalCustomCSSHandler, PortalCustomCSSHandler},
      {kPortalKeyRequestHandler, PortalKeyRequestHandler},
      {kPortalKeyRequestHandlerV2, PortalKeyRequestHandlerV2},
      {kPortalKeyHandler, PortalKeyHandler},
      {kPortalOAuthHandler, PortalOAuthHandler},
      {kPortalOAuthCatalogue, PortalOAuthCatalogue},
      {kCreatePortalOAuthClient, CreatePortalOAuthClient},
      {kDeleteOAuthClient, DeleteOAuthClient},
      {kPortalOAuthRevokeToken, PortalOAuthRevokeToken},
      {kPortalOAuthRevokeAllTokens, PortalOAuthRevokeAllTokens},
      {kPortalPasswordReset, PortalPasswordReset},
      {kPortalProfileHandler, PortalProfileHandler},
      {kPortalSSOLoginHandler, PortalSSOLoginHandler},
  };
  // The explicit PortalContext has to match the pointer type of the table, as APIContext does for
  // the admin rows.
  for (const auto& [name, handler] : pages) registry.AddHandler<PortalContext>(name, handler);
  // Runs last, when the handlers and guards above have already been added to the registry it
  // receives.
  RegisterKeptPageChecks(registry);
}

}  // namespace orv::dashboard::portal::api
