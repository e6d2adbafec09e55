/*
 * Holds the string constants that tie a route to its handler: the registration code adds each
 * handler to the registry under one of them. Being inline, each constant is a single object shared
 * by the files that include it, and being a view of a literal, it is valid for the whole run. The
 * compiler catches a mistyped constant, but not two constants with the same text, so a new value
 * must differ from those already here.
 */
#pragma once
// The names under which this folder registers its route handlers: the route tables
// name them with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::keys::api {

// Handlers.
inline constexpr std::string_view kGetKeyDetail = "GetKeyDetail";
// The key names, down to kDeleteKey, belong to handlers that take APIContext.
inline constexpr std::string_view kGetKeys = "GetKeys";
inline constexpr std::string_view kSearchKeys = "SearchKeys";
inline constexpr std::string_view kGetKeysDetailed = "GetKeysDetailed";
inline constexpr std::string_view kPreviewKey = "PreviewKey";
inline constexpr std::string_view kCreateKey = "CreateKey";
inline constexpr std::string_view kCreateKeyWithBasicAuth = "CreateKeyWithBasicAuth";
inline constexpr std::string_view kCreateCustomKey = "CreateCustomKey";
inline constexpr std::string_view kUpdateKey = "UpdateKey";
inline constexpr std::string_view kDeleteKey = "DeleteKey";
// From here to kAuthorizeUser come the OAuth clients and their tokens, also on APIContext.
inline constexpr std::string_view kGetAppList = "GetAppList";
inline constexpr std::string_view kCreateNewClientApp = "CreateNewClientApp";
inline constexpr std::string_view kGetAppDetail = "GetAppDetail";
inline constexpr std::string_view kUpdateApp = "UpdateApp";
inline constexpr std::string_view kDeleteApp = "DeleteApp";
inline constexpr std::string_view kGetAppTokens = "GetAppTokens";
inline constexpr std::string_view kGetAllAppTokens = "GetAllAppTokens";
inline constexpr std::string_view kRevokeToken = "RevokeToken";
inline constexpr std::string_view kRevokeAllTokens = "RevokeAllTokens";
inline constexpr std::string_view kAuthorizeUser = "AuthorizeUser";
// The certificate handlers, registered in the same table as the OAuth ones.
inline constexpr std::string_view kGetCertificateList = "GetCertificateList";
inline constexpr std::string_view kGetCertificateDetailedList = "GetCertificateDetailedList";
inline constexpr std::string_view kCreateCertificate = "CreateCertificate";
inline constexpr std::string_view kGetCertificate = "GetCertificate";
inline constexpr std::string_view kDeleteCertificate = "DeleteCertificate";
inline constexpr std::string_view kGetCertificateDependencies = "getCertificateDependencies";
inline constexpr std::string_view kDeleteCertificateDependencies = "DeleteCertificateDependencies";
// The organisation key handlers take AdminContext, so these names go in a table of that type.
inline constexpr std::string_view kCreateOrgKey = "CreateOrgKey";
inline constexpr std::string_view kGetOrgKey = "GetOrgKey";
inline constexpr std::string_view kDeleteOrgKey = "DeleteOrgKey";
inline constexpr std::string_view kUpdateOrgKey = "UpdateOrgKey";
inline constexpr std::string_view kGetAllOrgKeys = "GetAllOrgKeys";

}  // namespace orv::dashboard::keys::api
