/*
 * Declares the free functions behind the portal's administrative requests, grouped by the kind of
 * record they serve. A handler receives the request's APIContext by reference and returns nothing,
 * so its parameters, caller and body come from that context and the answer or error is written
 * back through it. RegisterHandlers ties the functions to their route-table names. Key requests
 * and direct grants meet in one processing step, while policy writes also send a notification to
 * the gateway nodes.
 */
#pragma once
// The portal's management and admin API: configuration, menus, styles, pages, catalogue,
// documentation and domain; policies; developers and their keys; key requests.
#include "dashboard/web/context.hpp"

namespace orv::dashboard::portal::api {

using web::APIContext;

// ---- configuration, menus, styles, pages, catalogue ----------------------------------------
void GetPortalConfig(APIContext& ctx);
void UpdatePortalConfig(APIContext& ctx);
void CreateNewPortalConfig(APIContext& ctx);
void GetPortalMenus(APIContext& ctx);
void UpdatePortalMenus(APIContext& ctx);
void CreateNewPortalMenu(APIContext& ctx);
void GetPortalCSS(APIContext& ctx);
void UpdatePortalCSS(APIContext& ctx);
void CreatePortalCSS(APIContext& ctx);
void GetPortalPages(APIContext& ctx);
void CreatePortalPage(APIContext& ctx);
void GetPortalPage(APIContext& ctx);
void UpdatePortalPage(APIContext& ctx);
void DeletePortalPage(APIContext& ctx);
void GetPortalCatalogue(APIContext& ctx);
void CreateNewPortalCatalogue(APIContext& ctx);
void UpdatePortalCatalogue(APIContext& ctx);

// ---- documentation and domain --------------------------------------------------------------
void UploadDocumentation(APIContext& ctx);
void DeleteDocumentation(APIContext& ctx);
void SetOrgCNAME(APIContext& ctx);

// ---- policies --------------------------------------------------------------------------------
void PortalPolicySearch(APIContext& ctx);
void GetPortalPolicies(APIContext& ctx);
void GetPortalPolicy(APIContext& ctx);
void CreatePortalPolicy(APIContext& ctx);
// The stored policy is read first: its ownership decides whether the caller may change it, and its
// creation date is carried over.
void UpdatePortalPolicy(APIContext& ctx);
void DeletePortalPolicy(APIContext& ctx);

// ---- developers ------------------------------------------------------------------------------
void GetPortalDevelopers(APIContext& ctx);
void GetPortalDevelopersByAPIID(APIContext& ctx);
void GetPortalDevelopersByPolicyID(APIContext& ctx);
void GetPortalDeveloper(APIContext& ctx);
void GetPortalDeveloperByEmail(APIContext& ctx);
void GetPortalDeveloperBySSOKey(APIContext& ctx);
void DeveloperSearch(APIContext& ctx);
void CreatePortalDeveloper(APIContext& ctx);
void UpdatePortalDeveloper(APIContext& ctx);
void DeletePortalDeveloper(APIContext& ctx);
void ResetPortalDeveloperPassword(APIContext& ctx);

// ---- key requests ----------------------------------------------------------------------------
void GetKeyRequests(APIContext& ctx);
void GetKeyRequest(APIContext& ctx);
void CreateKeyRequest(APIContext& ctx);
void UpdateKeyRequest(APIContext& ctx);
// Deleting also tells the developer's side of the rejection, provided the developer still exists.
void DeleteKeyRequest(APIContext& ctx);
// A request can be approved once; a repeated call is answered with 400 and creates no further
// credentials.
void PortalApproveKeyRequest(APIContext& ctx);
// Needs no stored key request: the developer is the path's Id and the policies come from the body.
void CreatePortalDeveloperSubscription(APIContext& ctx);

// ---- developer keys and OAuth tokens ---------------------------------------------------------
void ChangePortalDeveloperKeyPolicy(APIContext& ctx);
void RevokeDeveloperKey(APIContext& ctx);
void ResetDeveloperKeyQuota(APIContext& ctx);
void RevokeOauthDeveloperTokens(APIContext& ctx);

}  // namespace orv::dashboard::portal::api
