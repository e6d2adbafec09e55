#pragma once
// The portal's page handlers, each behind the portal chain of its route (portal_guards.hpp):
// the account forms, the content pages, the member pages with key requests and OAuth clients,
// and the single sign-on page.
#include "dashboard/web/context.hpp"

namespace orv::dashboard::portal::api {

using web::PortalContext;

// Account: log-in, log-out, sign-up, password reset, profile, single sign-on.
void PortalLoginGetHandler(PortalContext& ctx);
void PortalLoginPostHandler(PortalContext& ctx);
void PortalLogoutHandler(PortalContext& ctx);
void PortalSignUpHandler(PortalContext& ctx);
void PortalPasswordReset(PortalContext& ctx);
void PortalProfileHandler(PortalContext& ctx);
void PortalSSOLoginHandler(PortalContext& ctx);

// Content: home, slug pages, catalogue, documentation, member home, the custom style sheet.
void PortalHomePageHandler(PortalContext& ctx);
void PortalPageHandler(PortalContext& ctx);
void PortalCatalogueHandler(PortalContext& ctx);
void PortalDocumentationHandler(PortalContext& ctx);
void RawDocsRenderer(PortalContext& ctx);
void PortalDeveloperHomePageHandler(PortalContext& ctx);
void PortalCustomCSSHandler(PortalContext& ctx);

// Key requests: several policies, one policy, a key's policies changed.
void PortalKeyRequestHandler(PortalContext& ctx);
void PortalKeyRequestHandlerV2(PortalContext& ctx);
void PortalKeyHandler(PortalContext& ctx);

// OAuth clients.
void PortalOAuthHandler(PortalContext& ctx);
void PortalOAuthCatalogue(PortalContext& ctx);
void CreatePortalOAuthClient(PortalContext& ctx);
void DeleteOAuthClient(PortalContext& ctx);
void PortalOAuthRevokeToken(PortalContext& ctx);
void PortalOAuthRevokeAllTokens(PortalContext& ctx);

}  // namespace orv::dashboard::portal::api
