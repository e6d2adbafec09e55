/*
 * Holds the text keys that join handlers to routes. Registration stores a handler under one of
 * these constants, and a route naming the same text reaches it, so both sides should use the
 * constant and not repeat the literal. The constants are inline, so all including files share one
 * object, and each views a literal that lives as long as the program.
 */
#pragma once
// The names under which this folder registers its route handlers: the route tables
// name them with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::apis::api {

// Handlers.
inline constexpr std::string_view kGetAPIList = "GetAPIList";
inline constexpr std::string_view kAPISearch = "APISearch";
inline constexpr std::string_view kAPIGroups = "APIGroups";
// Also the key under which the I/O thread check for kept answers is set, so handler and check stay
// together.
inline constexpr std::string_view kGetAPIDetail = "GetAPIDetail";
inline constexpr std::string_view kGetAPIUrl = "GetAPIUrl";
inline constexpr std::string_view kExportAPIDetail = "ExportAPIDetail";
inline constexpr std::string_view kAddAPI = "AddAPI";
inline constexpr std::string_view kUpdateAPIDetail = "UpdateAPIDetail";
inline constexpr std::string_view kRemoveAPI = "RemoveAPI";
// Registered for AdminContext, unlike its neighbours.
inline constexpr std::string_view kReloadURLs = "ReloadURLs";
inline constexpr std::string_view kGetWebhookList = "GetWebhookList";
inline constexpr std::string_view kGetWebhookDetail = "GetWebhookDetail";
inline constexpr std::string_view kCreateWebhook = "CreateWebhook";
inline constexpr std::string_view kUpdateWebhook = "UpdateWebhook";
inline constexpr std::string_view kDeleteWebhook = "DeleteWebhook";
// The second name bound to an AdminContext handler; it matches the function's spelling exactly.
inline constexpr std::string_view kGeneratePortalasAPIsForOrg = "GeneratePortalasAPIsForOrg";
inline constexpr std::string_view kTestTemplate = "TestTemplate";
inline constexpr std::string_view kDebugRequest = "DebugRequest";
inline constexpr std::string_view kInvalidateCacheProxy = "InvalidateCacheProxy";
inline constexpr std::string_view kGetDummyAPI = "GetDummyAPI";
inline constexpr std::string_view kImportBlueprint = "ImportBlueprint";
inline constexpr std::string_view kImportSwagger = "ImportSwagger";
inline constexpr std::string_view kImportWSDL = "ImportWSDL";
inline constexpr std::string_view kGetApiNamesAndVersions = "GetApiNamesAndVersions";
inline constexpr std::string_view kGetRegisteredApiNamesAndVersions =
    "GetRegisteredApiNamesAndVersions";

}  // namespace orv::dashboard::apis::api
