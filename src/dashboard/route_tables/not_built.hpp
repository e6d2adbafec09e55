/*
 * Gives handler and guard names a compile-time constant each, so that code refers to a name
 * through an identifier the compiler checks and not through a repeated string. The constants are
 * views of string literals, which live as long as the program, and they need no initialisation at
 * run time, so they can be used in constexpr tables. Being inline, each is one object however many
 * source files include the header. The header holds data only: there is no state and no order of
 * calls.
 */
#pragma once
// Handler and guard names whose subsystem is not built yet: their routes stay unmounted until it
// registers them, and its api/ then declares the name in place of this list.
#include <string_view>

namespace orv::dashboard::route_tables {
namespace not_built {
// The text between the quotes is the name itself, and the identifier is only its handle in the
// code. Renaming an identifier is caught by the compiler wherever it is used; changing the quoted
// text is not.
inline constexpr std::string_view kGetPortalConfig = "GetPortalConfig";
inline constexpr std::string_view kUpdatePortalConfig = "UpdatePortalConfig";
inline constexpr std::string_view kCreateNewPortalConfig = "CreateNewPortalConfig";
inline constexpr std::string_view kGetPortalMenus = "GetPortalMenus";
inline constexpr std::string_view kUpdatePortalMenus = "UpdatePortalMenus";
// The wording of the create names varies: config, menu and catalogue have "CreateNew", while
// policy, page and CSS have plain "Create". A name has to be copied from here, as it cannot be
// formed from a pattern.
inline constexpr std::string_view kCreateNewPortalMenu = "CreateNewPortalMenu";
inline constexpr std::string_view kPortalPolicySearch = "PortalPolicySearch";
inline constexpr std::string_view kGetPortalPolicy = "GetPortalPolicy";
inline constexpr std::string_view kDeletePortalPolicy = "DeletePortalPolicy";
inline constexpr std::string_view kUpdatePortalPolicy = "UpdatePortalPolicy";
// Differs from kGetPortalPolicy only in its ending, as kGetKeyRequests does from kGetKeyRequest
// and kGetProfiles from kGetProfileDetail by more. Both of such a pair compile in the same place,
// so a mix-up goes unnoticed by the compiler.
inline constexpr std::string_view kGetPortalPolicies = "GetPortalPolicies";
inline constexpr std::string_view kCreatePortalPolicy = "CreatePortalPolicy";
inline constexpr std::string_view kUploadDocumentation = "UploadDocumentation";
inline constexpr std::string_view kDeleteDocumentation = "DeleteDocumentation";
inline constexpr std::string_view kGetPortalCatalogue = "GetPortalCatalogue";
inline constexpr std::string_view kCreateNewPortalCatalogue = "CreateNewPortalCatalogue";
inline constexpr std::string_view kUpdatePortalCatalogue = "UpdatePortalCatalogue";
inline constexpr std::string_view kPortalApproveKeyRequest = "PortalApproveKeyRequest";
inline constexpr std::string_view kGetKeyRequest = "GetKeyRequest";
inline constexpr std::string_view kUpdateKeyRequest = "UpdateKeyRequest";
inline constexpr std::string_view kDeleteKeyRequest = "DeleteKeyRequest";
inline constexpr std::string_view kCreateKeyRequest = "CreateKeyRequest";
inline constexpr std::string_view kGetKeyRequests = "GetKeyRequests";
inline constexpr std::string_view kCreatePortalDeveloperSubscription =
    "CreatePortalDeveloperSubscription";
inline constexpr std::string_view kChangePortalDeveloperKeyPolicy =
    "ChangePortalDeveloperKeyPolicy";
inline constexpr std::string_view kRevokeDeveloperKey = "RevokeDeveloperKey";
inline constexpr std::string_view kResetDeveloperKeyQuota = "ResetDeveloperKeyQuota";
inline constexpr std::string_view kGetPortalDevelopersByAPIID = "GetPortalDevelopersByAPIID";
inline constexpr std::string_view kGetPortalDevelopersByPolicyID = "GetPortalDevelopersByPolicyID";
inline constexpr std::string_view kGetPortalDeveloperByEmail = "GetPortalDeveloperByEmail";
inline constexpr std::string_view kGetPortalDeveloperBySSOKey = "GetPortalDeveloperBySSOKey";
inline constexpr std::string_view kGetPortalDeveloper = "GetPortalDeveloper";
inline constexpr std::string_view kUpdatePortalDeveloper = "UpdatePortalDeveloper";
inline constexpr std::string_view kDeletePortalDeveloper = "DeletePortalDeveloper";
inline constexpr std::string_view kGetPortalDevelopers = "GetPortalDevelopers";
inline constexpr std::string_view kCreatePortalDeveloper = "CreatePortalDeveloper";
// Spelled "Oauth" here, unlike the "OAuth" in the portal's client handlers; string_view comparison
// is case-sensitive.
inline constexpr std::string_view kRevokeOauthDeveloperTokens = "RevokeOauthDeveloperTokens";
inline constexpr std::string_view kResetPortalDeveloperPassword = "ResetPortalDeveloperPassword";
inline constexpr std::string_view kDeveloperSearch = "DeveloperSearch";
inline constexpr std::string_view kGetPortalPage = "GetPortalPage";
inline constexpr std::string_view kUpdatePortalPage = "UpdatePortalPage";
inline constexpr std::string_view kDeletePortalPage = "DeletePortalPage";
inline constexpr std::string_view kCreatePortalPage = "CreatePortalPage";
inline constexpr std::string_view kGetPortalPages = "GetPortalPages";
inline constexpr std::string_view kCreatePortalCSS = "CreatePortalCSS";
inline constexpr std::string_view kUpdatePortalCSS = "UpdatePortalCSS";
inline constexpr std::string_view kGetPortalCSS = "GetPortalCSS";
inline constexpr std::string_view kSetOrgCNAME = "SetOrgCNAME";
inline constexpr std::string_view kOIBSave = "OIBSave";
// The internal names start with a small "i" and write "Oib", while the identifier has a capital
// after the k: kInternalOibSave is "internalOibSave". It is a different string from kOIBSave, so
// the two name separate entries.
inline constexpr std::string_view kInternalOibSave = "internalOibSave";
inline constexpr std::string_view kGetProfileDetail = "GetProfileDetail";
inline constexpr std::string_view kInternalOibGetProfileDetail = "internalOibGetProfileDetail";
inline constexpr std::string_view kUpdateProfile = "UpdateProfile";
inline constexpr std::string_view kInternalOibUpdateProfile = "internalOibUpdateProfile";
inline constexpr std::string_view kAddProfile = "AddProfile";
inline constexpr std::string_view kInternalOibAddProfile = "internalOibAddProfile";
inline constexpr std::string_view kDeleteProfile = "DeleteProfile";
inline constexpr std::string_view kInternalOibDeleteProfile = "internalOibDeleteProfile";
inline constexpr std::string_view kGetProfiles = "GetProfiles";
inline constexpr std::string_view kInternalOibGetProfiles = "internalOibGetProfiles";
// The broker's table in sso_broker.cpp takes its kHandleAuth and kHandleAuthCallback from
// sso::api, so editing these two constants leaves that table as it is.
inline constexpr std::string_view kHandleAuth = "HandleAuth";
inline constexpr std::string_view kHandleAuthCallback = "HandleAuthCallback";
}  // namespace not_built

}  // namespace orv::dashboard::route_tables
