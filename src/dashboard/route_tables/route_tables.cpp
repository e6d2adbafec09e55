#include "dashboard/route_tables/route_tables.hpp"

#include "dashboard/access/route_names.hpp"
#include "dashboard/analytics/api/route_names.hpp"
#include "dashboard/apis/api/route_names.hpp"
#include "dashboard/gatewaylink/api/route_names.hpp"
#include "dashboard/keys/api/route_names.hpp"
#include "dashboard/pages/route_names.hpp"
#include "dashboard/users/api/route_names.hpp"
#include "dashboard/web/route_names.hpp"

namespace orv::dashboard::route_tables {
namespace {

using web::AdminRoute;
using web::ApiRoute;
using web::NodeRoute;
using web::PageRoute;
using web::PortalRoute;
using web::SsoRoute;

// Names whose subsystem is not built yet: their routes stay unmounted until it registers
// them, and its api/ then declares the name in place of this list.
namespace not_built {
inline constexpr std::string_view kGetPortalConfig = "GetPortalConfig";
inline constexpr std::string_view kUpdatePortalConfig = "UpdatePortalConfig";
inline constexpr std::string_view kCreateNewPortalConfig = "CreateNewPortalConfig";
inline constexpr std::string_view kGetPortalMenus = "GetPortalMenus";
inline constexpr std::string_view kUpdatePortalMenus = "UpdatePortalMenus";
inline constexpr std::string_view kCreateNewPortalMenu = "CreateNewPortalMenu";
inline constexpr std::string_view kPortalPolicySearch = "PortalPolicySearch";
inline constexpr std::string_view kGetPortalPolicy = "GetPortalPolicy";
inline constexpr std::string_view kDeletePortalPolicy = "DeletePortalPolicy";
inline constexpr std::string_view kUpdatePortalPolicy = "UpdatePortalPolicy";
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
inline constexpr std::string_view kHandleAuth = "HandleAuth";
inline constexpr std::string_view kHandleAuthCallback = "HandleAuthCallback";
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
inline constexpr std::string_view kPortalOrgIdGetter = "PortalOrgIdGetter";
inline constexpr std::string_view kPortalMenuGetter = "PortalMenuGetter";
inline constexpr std::string_view kUserDataSetter = "UserDataSetter";
inline constexpr std::string_view kPortalConfigSetter = "PortalConfigSetter";
inline constexpr std::string_view kPortalAuthorisationChecker = "PortalAuthorisationChecker";
inline constexpr std::string_view kPortalInactiveUserChecker = "PortalInactiveUserChecker";
inline constexpr std::string_view kPortalNoAuthorisationChecker = "PortalNoAuthorisationChecker";
inline constexpr std::string_view kPortalCatalogueLoginOnlyMiddleware =
    "PortalCatalogueLoginOnlyMiddleware";
}  // namespace not_built

constexpr std::string_view kNotBuiltYet[] = {not_built::kGetPortalConfig,
                                             not_built::kUpdatePortalConfig,
                                             not_built::kCreateNewPortalConfig,
                                             not_built::kGetPortalMenus,
                                             not_built::kUpdatePortalMenus,
                                             not_built::kCreateNewPortalMenu,
                                             not_built::kPortalPolicySearch,
                                             not_built::kGetPortalPolicy,
                                             not_built::kDeletePortalPolicy,
                                             not_built::kUpdatePortalPolicy,
                                             not_built::kGetPortalPolicies,
                                             not_built::kCreatePortalPolicy,
                                             not_built::kUploadDocumentation,
                                             not_built::kDeleteDocumentation,
                                             not_built::kGetPortalCatalogue,
                                             not_built::kCreateNewPortalCatalogue,
                                             not_built::kUpdatePortalCatalogue,
                                             not_built::kPortalApproveKeyRequest,
                                             not_built::kGetKeyRequest,
                                             not_built::kUpdateKeyRequest,
                                             not_built::kDeleteKeyRequest,
                                             not_built::kCreateKeyRequest,
                                             not_built::kGetKeyRequests,
                                             not_built::kCreatePortalDeveloperSubscription,
                                             not_built::kChangePortalDeveloperKeyPolicy,
                                             not_built::kRevokeDeveloperKey,
                                             not_built::kResetDeveloperKeyQuota,
                                             not_built::kGetPortalDevelopersByAPIID,
                                             not_built::kGetPortalDevelopersByPolicyID,
                                             not_built::kGetPortalDeveloperByEmail,
                                             not_built::kGetPortalDeveloperBySSOKey,
                                             not_built::kGetPortalDeveloper,
                                             not_built::kUpdatePortalDeveloper,
                                             not_built::kDeletePortalDeveloper,
                                             not_built::kGetPortalDevelopers,
                                             not_built::kCreatePortalDeveloper,
                                             not_built::kRevokeOauthDeveloperTokens,
                                             not_built::kResetPortalDeveloperPassword,
                                             not_built::kDeveloperSearch,
                                             not_built::kGetPortalPage,
                                             not_built::kUpdatePortalPage,
                                             not_built::kDeletePortalPage,
                                             not_built::kCreatePortalPage,
                                             not_built::kGetPortalPages,
                                             not_built::kCreatePortalCSS,
                                             not_built::kUpdatePortalCSS,
                                             not_built::kGetPortalCSS,
                                             not_built::kSetOrgCNAME,
                                             not_built::kOIBSave,
                                             not_built::kInternalOibSave,
                                             not_built::kGetProfileDetail,
                                             not_built::kInternalOibGetProfileDetail,
                                             not_built::kUpdateProfile,
                                             not_built::kInternalOibUpdateProfile,
                                             not_built::kAddProfile,
                                             not_built::kInternalOibAddProfile,
                                             not_built::kDeleteProfile,
                                             not_built::kInternalOibDeleteProfile,
                                             not_built::kGetProfiles,
                                             not_built::kInternalOibGetProfiles,
                                             not_built::kHandleAuth,
                                             not_built::kHandleAuthCallback,
                                             not_built::kPortalSignUpHandler,
                                             not_built::kPortalLoginGetHandler,
                                             not_built::kPortalLoginPostHandler,
                                             not_built::kPortalPasswordReset,
                                             not_built::kPortalKeyRequestHandler,
                                             not_built::kPortalKeyRequestHandlerV2,
                                             not_built::kPortalKeyHandler,
                                             not_built::kPortalCustomCSSHandler,
                                             not_built::kPortalLogoutHandler,
                                             not_built::kPortalSSOLoginHandler,
                                             not_built::kPortalPageHandler,
                                             not_built::kPortalHomePageHandler,
                                             not_built::kPortalCatalogueHandler,
                                             not_built::kRawDocsRenderer,
                                             not_built::kPortalDocumentationHandler,
                                             not_built::kPortalOAuthHandler,
                                             not_built::kPortalOAuthCatalogue,
                                             not_built::kDeleteOAuthClient,
                                             not_built::kCreatePortalOAuthClient,
                                             not_built::kPortalOAuthRevokeToken,
                                             not_built::kPortalOAuthRevokeAllTokens,
                                             not_built::kPortalDeveloperHomePageHandler,
                                             not_built::kPortalProfileHandler,
                                             not_built::kPortalOrgIdGetter,
                                             not_built::kPortalMenuGetter,
                                             not_built::kUserDataSetter,
                                             not_built::kPortalConfigSetter,
                                             not_built::kPortalAuthorisationChecker,
                                             not_built::kPortalInactiveUserChecker,
                                             not_built::kPortalNoAuthorisationChecker,
                                             not_built::kPortalCatalogueLoginOnlyMiddleware};

// In registration order; where a literal segment and a parameter compete, the literal wins.
constexpr ApiRoute kApiRoutes[] = {
    {"GET", "/language", pages::kLanguageLoader, "", "", "BaseGrp"},
    {"GET", "/notifications", gatewaylink::api::kGetNotifications, "", "Get ui notifications",
     "websockets"},
    {"GET", "/usage/apis/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetAverageUsagePerAPI, "", "Activity - Average Usage Per API", "analytics"},
    {"POST", "/usage/multipleapis/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetUsageForMultipleAPIs, "", "Activity - Average Usage for APIS",
     "analytics"},
    {"GET", "/usage/:sday/:smonth/:syear/:eday/:emonth/:eyear", analytics::api::kGetAverageUsage,
     "", "Activity - Average Usage", "analytics"},
    {"POST", "/usage/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetAverageUsageForMultipleAPIS, "", "Activity - Average Usage", "analytics"},
    {"GET", "/uptime/count/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetOveralUptimeData, "", "Activity - Overall Uptime", "analytics"},
    {"GET", "/uptime/category/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetUptimeErrorByCategory, "", "Activity - Uptime Error By Category",
     "analytics"},
    {"GET", "/uptime/grouptarget/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetUptimeGroupedByTarget, "", "Activity - Uptime Grouped By target",
     "analytics"},
    {"GET", "/uptime/target/errors/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetUptimeErrorsForTarget, "", "Activity - Errors For Target", "analytics"},
    {"GET", "/uptime/target/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetUptimeForTarget, "", "Activity - Uptime For Target", "analytics"},
    {"GET", "/errors/count/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetOverallErrorCount, "", "Activity - Overall Error Count", "analytics"},
    {"GET", "/errors/category/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetErrorsByCategory, "", "Activity - Errors By Category", "analytics"},
    {"POST", "/errors/category/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetAggregatedErrorsByCategory, "", "Activity - Errors By Category",
     "analytics"},
    {"POST", "/errors/category/multipleapis/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetNonAggregatedErrorsByCategory, "", "Activity - Errors By Category",
     "analytics"},
    {"GET", "/errors/endpoint/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetEndpointErrors, "", "Activity - Endpoint Errors", "analytics"},
    {"GET", "/activity/endpoint/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetEndpointDetail, "", "Activity - Endpoint Detail", "analytics"},
    {"GET", "/activity/endpoints/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetEndpointUsage, "", "Activity - Endpoint Usage", "analytics"},
    {"POST", "/activity/endpoints/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetAggregatedEndpointUsage, "", "Activity - Endpoint Usage", "analytics"},
    {"POST", "/activity/endpoints/multipleapis/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetNonAggregatedEndpointUsage, "", "Activity - Endpoint Usage", "analytics"},
    {"GET", "/activity/keys/search/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kActivitySearchByKey, "", "Activity - Search By Key", "analytics"},
    {"GET", "/activity/keys/aggregate/:keys/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetActivityByKeys, "", "Activity - By Keys", "analytics"},
    {"GET", "/activity/developer/aggregate/:developerId/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetActivityByDeveloper, "", "Activity - By Developer", "analytics"},
    {"GET", "/activity/keys/:keyId/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetActivityByKeyDetail, "", "Activity - By Key Detail", "analytics"},
    {"GET", "/activity/keys/errors/:keyId/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetErrorsByKey, "", "Activity - Errors by Key", "analytics"},
    {"GET", "/activity/keys/endpoint/:keyId/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetEndpointByKey, "", "Activity - Endpoints by Key", "analytics"},
    {"GET", "/activity/keys/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetOverallActivityByKey, "", "Activity - Overall by Key", "analytics"},
    {"GET", "/activity/oauthid/:oauthid/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetOAuthClientIDUSage, "", "Activity - OAuth Client Usage", "analytics"},
    {"GET", "/activity/oauthid/endpoint/:oauthid/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetEndpointsByOauthID, "", "Activity - Endpoints by OAuth Client",
     "analytics"},
    {"GET", "/activity/country/:countryCode/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetTrafficForCountry, "", "Activity - Traffic For Country", "analytics"},
    {"GET", "/activity/country/errors/:countryCode/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetErrorsForCountryDetail, "", "Activity - Errors For Country", "analytics"},
    {"GET", "/activity/country/:sday/:smonth/:syear/:eday/:emonth/:eyear",
     analytics::api::kGetGroupTrafficByCountry, "", "Activity - Group Traffic By Country",
     "analytics"},
    {"GET", "/logs", analytics::api::kGetLogData, "", "Get Logs", "log"},
    {"GET", "/apis/groups", apis::api::kAPIGroups, "", "Get API Groups", "apis"},
    {"GET", "/apis/search", apis::api::kAPISearch, "", "Search API", "apis"},
    {"PUT", "/users/:userId/actions/key/reset", users::api::kUpdateUserKey, "", "Update User Key",
     "users"},
    {"PUT", "/users/:userId/actions/revoke", users::api::kRevokeUser, "", "Revoke User", "users"},
    {"POST", "/users/:userId/actions/reset", users::api::kUpdateUserPassword, "",
     "Update User Password", "users"},
    {"GET", "/users/search", users::api::kUserSearch, "", "Search Users", "users"},
    {"PUT", "/users/:userId", users::api::kUpdateUser, "", "Update User", "users"},
    {"DELETE", "/users/:userId", users::api::kDeleteUser, "", "Delete User", "users"},
    {"GET", "/users/:userId", users::api::kGetUserDetail, "", "Get User", "users"},
    {"GET", "/users/me/", users::api::kCurrentUserDetail, "", "Get Current User", "users"},
    {"GET", "/users/", users::api::kGetUsers, "", "List Users", "users"},
    {"POST", "/users/", users::api::kCreateUser, "", "Create User", "users"},
    {"POST", "/usergroups/", users::api::kCreateUserGroup, "", "Create User Group", "user_groups"},
    {"PUT", "/usergroups/:groupId", users::api::kUpdateUserGroup, "", "Update User Group",
     "user_groups"},
    {"DELETE", "/usergroups/:groupId", users::api::kDeleteUserGroup, "", "Delete User Group",
     "user_groups"},
    {"GET", "/usergroups/:groupId", users::api::kGetUserGroup, "", "Get User Group", "user_groups"},
    {"GET", "/usergroups/", users::api::kListUserGroups, "", "List User Groups", "user_groups"},
    {"POST", "/apis/keys/basic/:username", keys::api::kCreateKeyWithBasicAuth, "", "Create BA Key",
     "keys"},
    {"GET", "/apis/export/:apiId", apis::api::kExportAPIDetail, "", "Export API", "apis"},
    {"GET", "/apis/:apiId/keys/search/", keys::api::kSearchKeys, "", "Search Key", "keys"},
    {"GET", "/apis/:apiId/keys/:keyId", keys::api::kGetKeyDetail, "", "Get Key", "keys"},
    {"PUT", "/apis/:apiId/keys/:keyId", keys::api::kUpdateKey, "", "Update Key", "keys"},
    {"DELETE", "/apis/:apiId/keys/:keyId", keys::api::kDeleteKey, "", "Delete Key", "keys"},
    {"GET", "/apis/:apiId/keys/", keys::api::kGetKeys, "", "List Keys by API", "keys"},
    {"GET", "/apis/keys/", keys::api::kGetKeys, "", "List All the Keys", "keys"},
    {"POST", "/apis/oauth/:apiId/authorize-client/", keys::api::kAuthorizeUser, "",
     "Authorize OAuth App", "oauth"},
    {"GET", "/apis/oauth/:appId/tokens", keys::api::kGetAllAppTokens, "",
     "Get OAuth App All Tokens", "oauth"},
    {"GET", "/apis/oauth/:apiId", keys::api::kGetAppList, "", "List OAuth Apps", "oauth"},
    {"POST", "/apis/oauth/:apiId", keys::api::kCreateNewClientApp, "", "Create OAuth App", "oauth"},
    {"GET", "/apis/oauth/:apiId/:appId", keys::api::kGetAppDetail, "", "Get OAuth App", "oauth"},
    {"GET", "/apis/oauth/:apiId/:appId/tokens", keys::api::kGetAppTokens, "",
     "List OAuth App Tokens", "oauth"},
    {"PUT", "/apis/oauth/:apiId/:appId", keys::api::kUpdateApp, "", "Update OAuth App", "oauth"},
    {"DELETE", "/apis/oauth/:apiId/:appId", keys::api::kDeleteApp, "", "Delete OAuth App", "oauth"},
    {"POST", "/apis/oauth/:appId/revoke", keys::api::kRevokeToken, "", "Revoke a token", "oauth"},
    {"POST", "/apis/oauth/:appId/revoke_all", keys::api::kRevokeAllTokens, "",
     "Revoke all client tokens", "oauth"},
    {"GET", "/apis/:apiId/url", apis::api::kGetAPIUrl, "", "Get API URL", "apis"},
    {"GET", "/apis/:apiId", apis::api::kGetAPIDetail, "", "Get API", "apis"},
    {"PUT", "/apis/:apiId", apis::api::kUpdateAPIDetail, "", "Update API", "apis"},
    {"DELETE", "/apis/:apiId", apis::api::kRemoveAPI, "", "Delete API", "apis"},
    {"GET", "/apis/new", apis::api::kGetDummyAPI, "", "Get Dummy API", "apis"},
    {"GET", "/apis/", apis::api::kGetAPIList, "", "List APIs", "apis"},
    {"POST", "/apis/", apis::api::kAddAPI, "", "Create API", "apis"},
    {"GET", "/hooks/:hookId", apis::api::kGetWebhookDetail, "", "Get Web Hook", "hooks"},
    {"PUT", "/hooks/:hookId", apis::api::kUpdateWebhook, "", "Update Web Hook", "hooks"},
    {"DELETE", "/hooks/:hookId", apis::api::kDeleteWebhook, "", "Delete Web Hook", "hooks"},
    {"POST", "/designer/test", apis::api::kTestTemplate, "", "Test Template", "apis"},
    {"GET", "/hooks/", apis::api::kGetWebhookList, "", "List Web Hooks", "hooks"},
    {"POST", "/hooks/", apis::api::kCreateWebhook, "", "Create Web Hook", "hooks"},
    {"GET", "/keys/detailed/", keys::api::kGetKeysDetailed, "", "List All the Keys info", "keys"},
    {"POST", "/keys/preview", keys::api::kPreviewKey, "", "Preview Key", "keys"},
    {"GET", "/keys/:keyId", keys::api::kGetKeyDetail, "", "Get Key", "keys"},
    {"PUT", "/keys/:keyId", keys::api::kUpdateKey, "", "Update Key", "keys"},
    {"DELETE", "/keys/:keyId", keys::api::kDeleteKey, "", "Delete Key", "keys"},
    {"POST", "/keys/:keyId", keys::api::kCreateCustomKey, "", "Create Key (custom)", "keys"},
    {"POST", "/keys/", keys::api::kCreateKey, "", "Create Key", "keys"},
    {"GET", "/certs", keys::api::kGetCertificateList, "", "List Certificates", "certs"},
    {"GET", "/certs/details", keys::api::kGetCertificateDetailedList, "",
     "List Certificates Details", "certs"},
    {"POST", "/certs", keys::api::kCreateCertificate, "", "Create Certificate", "certs"},
    {"GET", "/certs/:certId", keys::api::kGetCertificate, "", "Get Certificate", "certs"},
    {"DELETE", "/certs/:certId", keys::api::kDeleteCertificate, "", "Delete Certificate", "certs"},
    {"GET", "/certs/dependencies/:certId", keys::api::kGetCertificateDependencies, "",
     "Get Certificate Dependencies", "certs"},
    {"DELETE", "/certs/dependencies/:certId", keys::api::kDeleteCertificateDependencies, "",
     "Delete Certificate Dependencies", "certs"},
    {"GET", "/versions/registered/", apis::api::kGetRegisteredApiNamesAndVersions, "",
     "List Registered API Names And Versions", "apis"},
    {"GET", "/versions/", apis::api::kGetApiNamesAndVersions, "", "List API Names And Versions",
     "apis"},
    {"POST", "/import/blueprint", apis::api::kImportBlueprint, "", "Import Blueprint", "apis"},
    {"POST", "/import/swagger", apis::api::kImportSwagger, "", "Import Swagger", "apis"},
    {"POST", "/import/wsdl", apis::api::kImportWSDL, "", "Import WSDL", "apis"},
    {"GET", "/portal/configuration", not_built::kGetPortalConfig, "", "Get Portal Config",
     "portal"},
    {"PUT", "/portal/configuration", not_built::kUpdatePortalConfig, "", "Update Portal Config",
     "portal"},
    {"POST", "/portal/configuration", not_built::kCreateNewPortalConfig, "", "Create Portal Config",
     "portal"},
    {"GET", "/portal/menus", not_built::kGetPortalMenus, "", "Get Portal Menu", "portal"},
    {"PUT", "/portal/menus", not_built::kUpdatePortalMenus, "", "Update Portal Menu", "portal"},
    {"POST", "/portal/menus", not_built::kCreateNewPortalMenu, "", "Create Portal Menu", "portal"},
    {"GET", "/portal/policies/search", not_built::kPortalPolicySearch, "", "Search Portal Policy",
     "policies"},
    {"GET", "/portal/policies/:Id", not_built::kGetPortalPolicy, "", "Get Portal Policy",
     "policies"},
    {"DELETE", "/portal/policies/:Id", not_built::kDeletePortalPolicy, "", "Delete Portal Policy",
     "policies"},
    {"PUT", "/portal/policies/:Id", not_built::kUpdatePortalPolicy, "", "Update Portal Policy",
     "policies"},
    {"GET", "/portal/policies", not_built::kGetPortalPolicies, "", "List Portal Policies",
     "policies"},
    {"POST", "/portal/policies/", not_built::kCreatePortalPolicy, "", "Create Portal Policy",
     "policies"},
    {"POST", "/portal/documentation/", not_built::kUploadDocumentation, "", "Create Documentation",
     "portal"},
    {"DELETE", "/portal/documentation/:Id", not_built::kDeleteDocumentation, "",
     "Delete Documentation", "portal"},
    {"GET", "/portal/catalogue", not_built::kGetPortalCatalogue, "", "Get Portal Catalogue",
     "portal"},
    {"POST", "/portal/catalogue", not_built::kCreateNewPortalCatalogue, "",
     "Create Portal Catalogue", "portal"},
    {"PUT", "/portal/catalogue", not_built::kUpdatePortalCatalogue, "", "Update Portal Catalogue",
     "portal"},
    {"PUT", "/portal/requests/approve/:Id", not_built::kPortalApproveKeyRequest, "",
     "Approve Key Request", "portal"},
    {"GET", "/portal/requests/:Id", not_built::kGetKeyRequest, "", "Get Key Request", "portal"},
    {"PUT", "/portal/requests/:Id", not_built::kUpdateKeyRequest, "", "Update Key Request",
     "portal"},
    {"DELETE", "/portal/requests/:Id", not_built::kDeleteKeyRequest, "", "Delete Key Request",
     "portal"},
    {"POST", "/portal/requests", not_built::kCreateKeyRequest, "", "Create Key Request", "portal"},
    {"GET", "/portal/requests", not_built::kGetKeyRequests, "", "List Key Requests", "portal"},
    {"POST", "/portal/developers/:Id/keys", not_built::kCreatePortalDeveloperSubscription, "",
     "Add Subscription To Developer", "portal"},
    {"PUT", "/portal/developers/:developerId/keys/:keyId",
     not_built::kChangePortalDeveloperKeyPolicy, "", "Change Developer Key Policy", "portal"},
    {"DELETE", "/portal/developers/:developerId/keys/:keyID", not_built::kRevokeDeveloperKey, "",
     "Revoke Developer Key", "portal"},
    {"POST", "/portal/developers/:developerId/keys/:keyID/reset_quota",
     not_built::kResetDeveloperKeyQuota, "", "Reset Developer Key Quota", "portal"},
    {"DELETE", "/portal/developers/oauth/:appId", keys::api::kDeleteApp, "", "Delete OAuth app",
     "portal"},
    {"POST", "/portal/developers/:Id/subscriptions", not_built::kCreatePortalDeveloperSubscription,
     "", "Add Subscription To Developer (legacy)", "portal"},
    {"GET", "/portal/developers/:developerId/:keyId/:policyId",
     not_built::kChangePortalDeveloperKeyPolicy, "", "Change Developer Key Policy (legacy)",
     "portal"},
    {"DELETE", "/portal/developers/key/:apiID/:keyID/:developerId", not_built::kRevokeDeveloperKey,
     "", "Revoke Developer Key (legacy)", "portal"},
    {"POST", "/portal/developers/key/:apiID/:keyID/:developerId/reset_quota",
     not_built::kResetDeveloperKeyQuota, "", "Reset Developer Key Quota (legacy)", "portal"},
    {"DELETE", "/portal/developers/oauth/:apiId/:appId", keys::api::kDeleteApp, "",
     "Delete OAuth app", "portal"},
    {"GET", "/portal/developers/api/:apiID", not_built::kGetPortalDevelopersByAPIID, "",
     "List Developers By API ID", "portal"},
    {"GET", "/portal/developers/policy/:policyID", not_built::kGetPortalDevelopersByPolicyID, "",
     "List Developers By Policy ID", "portal"},
    {"GET", "/portal/developers/email/:email", not_built::kGetPortalDeveloperByEmail, "",
     "Get Developer By Email", "portal"},
    {"GET", "/portal/developers/ssokey/:ssokey", not_built::kGetPortalDeveloperBySSOKey, "",
     "Get Developer By SSO", "portal"},
    {"GET", "/portal/developers/:Id", not_built::kGetPortalDeveloper, "", "Get Developer",
     "portal"},
    {"PUT", "/portal/developers/:Id", not_built::kUpdatePortalDeveloper, "", "Update Developer",
     "portal"},
    {"DELETE", "/portal/developers/:Id", not_built::kDeletePortalDeveloper, "", "Delete Developer",
     "portal"},
    {"GET", "/portal/developers", not_built::kGetPortalDevelopers, "", "List Developers", "portal"},
    {"POST", "/portal/developers", not_built::kCreatePortalDeveloper, "", "Create Developer",
     "portal"},
    {"POST", "/portal/developers/oauth/:devId/:apiId/:appId/revoke_all",
     not_built::kRevokeOauthDeveloperTokens, "", "Revoke oauth client developer tokens", "portal"},
    {"POST", "/portal/developers/password/:Id", not_built::kResetPortalDeveloperPassword, "",
     "Reset Developer Password", "portal"},
    {"GET", "/portal/developers/search", not_built::kDeveloperSearch, "", "Search Developer",
     "portal"},
    {"POST", "/portal/developers/verify_credentials", access::kVerifyDeveloperCredentials, "",
     "Verify Developer Credentials", "portal"},
    {"GET", "/portal/pages/:Id", not_built::kGetPortalPage, "", "Get Portal Page", "portal"},
    {"PUT", "/portal/pages/:Id", not_built::kUpdatePortalPage, "", "Update Portal Page", "portal"},
    {"DELETE", "/portal/pages/:Id", not_built::kDeletePortalPage, "", "Delete Portal Page",
     "portal"},
    {"POST", "/portal/pages", not_built::kCreatePortalPage, "", "Create Portal Page", "portal"},
    {"GET", "/portal/pages", not_built::kGetPortalPages, "", "List Portal Pages", "portal"},
    {"POST", "/portal/css", not_built::kCreatePortalCSS, "", "Create Portal CSS", "portal"},
    {"PUT", "/portal/css", not_built::kUpdatePortalCSS, "", "Update Portal CSS", "portal"},
    {"GET", "/portal/css", not_built::kGetPortalCSS, "", "Get Portal CSS", "portal"},
    {"PUT", "/portal/cname", not_built::kSetOrgCNAME, "", "Update portal domain", ""},
    {"GET", "/system/nodes", gatewaylink::api::kGetNodes, "", "List Nodes", "system"},
    {"GET", "/system/node/schema", gatewaylink::api::kGetNodeConfSchema, "", "Get Node Conf Schema",
     "system"},
    {"GET", "/system/node/:id/:hostname", gatewaylink::api::kGetNodeDetail, "", "Get Node",
     "system"},
    {"PUT", "/system/node/:id/:hostname", gatewaylink::api::kSetNodeDetail, "", "Update Node",
     "system"},
    {"DELETE", "/cache/:apiId", apis::api::kInvalidateCacheProxy, "", "Invalidate Cache", ""},
    {"POST", "/debug", apis::api::kDebugRequest, "", "Debug Request", "apis"},
    {"POST", "/sso", access::kCreateSSONonce, "", "Create SSO Nonce", ""},
    {"POST", "/oib/profiles/save", not_built::kOIBSave, not_built::kInternalOibSave,
     "Save OIB Profile", "idm"},
    {"GET", "/oib/profiles/:id", not_built::kGetProfileDetail,
     not_built::kInternalOibGetProfileDetail, "Get OIB Profile", "idm"},
    {"PUT", "/oib/profiles/:id", not_built::kUpdateProfile, not_built::kInternalOibUpdateProfile,
     "Update OIB Profile", "idm"},
    {"POST", "/oib/profiles", not_built::kAddProfile, not_built::kInternalOibAddProfile,
     "Create OIB Profile", "idm"},
    {"DELETE", "/oib/profiles/:id", not_built::kDeleteProfile, not_built::kInternalOibDeleteProfile,
     "Delete OIB Profile", "idm"},
    {"GET", "/oib/profiles", not_built::kGetProfiles, not_built::kInternalOibGetProfiles,
     "List OIB Profiles", "idm"},
};

constexpr AdminRoute kAdminRoutes[] = {
    {"POST", "/policies/import", users::api::kImportPolicies, "Admin - Import policies"},
    {"POST", "/apis/import", users::api::kImportAPIS, "Admin - Import APIs"},
    {"POST", "/organisations/import", users::api::kImportOrganisation,
     "Admin - Import Organization"},
    {"POST", "/organisations/:organisationId/generate-portals",
     apis::api::kGeneratePortalasAPIsForOrg, "Admin - Generate Portals"},
    {"GET", "/organisations/:organisationId", users::api::kGetOrganisationDetail,
     "Admin - Get Organization"},
    {"PUT", "/organisations/:organisationId", users::api::kUpdateOrganisation,
     "Admin - Update Organization"},
    {"DELETE", "/organisations/:organisationId", users::api::kDeleteOrganisation,
     "Admin - Delete Organization"},
    {"GET", "/organisations/", users::api::kGetOrganisations, "Admin - List Organizations"},
    {"POST", "/organisations/", users::api::kCreateOrganisation, "Admin - Create organization"},
    {"GET", "/users/:userId", users::api::kAdminGetUserDetail, "Admin - Get User"},
    {"PUT", "/users/:userId", users::api::kAdminUpdateUser, "Admin - Update User"},
    {"PUT", "/users/:userId/actions/allow_reset_passwords", users::api::kAdminAllowResetPw,
     "Admin - Allow Reset Passwords"},
    {"PUT", "/users/:userId/actions/disallow_reset_passwords", users::api::kAdminDisallowResetPw,
     "Admin - Disallow Reset Passwords"},
    {"POST", "/users/", users::api::kCreateUser, "Admin - Create User"},
    {"GET", "/system/reload", apis::api::kReloadURLs, "Admin - Reload"},
    {"POST", "/sso", access::kCreateSSONonce, "Admin  - Create SSO Nonce"},
    {"POST", "/org/keys", keys::api::kCreateOrgKey, "Admin - Create Org key"},
    {"GET", "/org/keys/:keyId", keys::api::kGetOrgKey, "Admin - Get Org Key"},
    {"DELETE", "/org/keys/:keyId", keys::api::kDeleteOrgKey, "Admin - Delete Org Key"},
    {"PUT", "/org/keys/:keyId", keys::api::kUpdateOrgKey, "Admin - Update Org key"},
    {"GET", "/org/keys", keys::api::kGetAllOrgKeys, "Admin - Get All Organisation keys"},
};

constexpr PageRoute kPageRoutes[] = {
    {"GET", "/quelp", access::kSSODashboardLoginHandler, 0},
    {"GET", "/logout", pages::kLogoutHandler, 0},
    {"POST", "/bootstrap", pages::kBootstrap, 0},
    {"GET", "/bootstrap", pages::kBootstrap, 0},
    {"GET", "/password_reset", pages::kPasswordResetHandler, 1},
    {"POST", "/password_reset", pages::kPasswordResetHandler, 1},
    {"GET", "/", pages::kShowIndex, 2},
    {"POST", "/login", pages::kLoginHandler, 2},
};

constexpr NodeRoute kNodeRoutes[] = {
    {"GET", "/register", "/node", gatewaylink::api::kRegisterNode,
     gatewaylink::api::kValidOrvIDRequired},
    {"GET", "/register", "/ping", gatewaylink::api::kPing, gatewaylink::api::kValidOrvIDRequired},
    {"DELETE", "/system", "/node", gatewaylink::api::kDeRegisterNode,
     gatewaylink::api::kValidOrvIDTokenRequired},
    {"GET", "/system", "/apis", gatewaylink::api::kGetLiveAPIs,
     gatewaylink::api::kValidOrvIDTokenRequired},
    {"GET", "/system", "/policies", gatewaylink::api::kGetLivePolicies,
     gatewaylink::api::kValidOrvIDTokenRequired},
    {"POST", "/system", "/key/quota_trigger", gatewaylink::api::kKeyQuotaNotification,
     gatewaylink::api::kValidOrvIDTokenRequired},
};

constexpr SsoRoute kSsoRoutes[] = {
    {"POST", "/:id/:provider", not_built::kHandleAuth},
    {"POST", "/:id/:provider/callback", not_built::kHandleAuthCallback},
    {"GET", "/:id/:provider", not_built::kHandleAuth},
    {"GET", "/:id/:provider/callback", not_built::kHandleAuthCallback},
};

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

constexpr web::RouteTables kTables = {
    .api = kApiRoutes,
    .admin = kAdminRoutes,
    .pages = kPageRoutes,
    .node = kNodeRoutes,
    .sso = kSsoRoutes,
    .portal = kPortalRoutes,
    .portal_chain = kPortalChain,
    .member_chain = kMemberChain,
    .guards =
        {
            .api_auth = access::kAPIAuthorisationRequired,
            .api_ownership = access::kVerifyRequestOwnership,
            .api_csrf = access::kCSRFAPIMiddleware,
            .api_timing = web::kInstrumentationMW,
            .admin_auth = access::kAdminAuthRequired,
            .csrf = access::kCSRFMiddleware,
            .portal_forms = not_built::kPortalNoAuthorisationChecker,
            .portal_catalogue = not_built::kPortalCatalogueLoginOnlyMiddleware,
            .portal_oauth_clients = not_built::kPortalAuthorisationChecker,
        },
};

}  // namespace

const web::RouteTables& DashboardRouteTables() { return kTables; }
std::span<const std::string_view> NotBuiltYet() { return kNotBuiltYet; }

}  // namespace orv::dashboard::route_tables
