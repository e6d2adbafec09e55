/*
 * Adds the OAuth, certificate and organisation key handlers to a registry, each under its
 * route-name constant, using one table per context type.
 */
#include "dashboard/keys/api/oauth_certs_handlers.hpp"

#include "dashboard/keys/api/route_names.hpp"

namespace orv::dashboard::keys::api {

// Unlike the function of the same name in register.cpp, this one also adds the organisation key
// handlers.
void RegisterCertificateAndOAuthHandlers(web::Registry& registry) {
  // Each row must hold a function taking APIContext&, which the pair type makes the compiler
  // check.
  const std::pair<std::string_view, void (*)(APIContext&)> api_handlers[] = {
      {kGetAppList, GetAppList},
      {kCreateNewClientApp, CreateNewClientApp},
      {kGetAppDetail, GetAppDetail},
      {kUpdateApp, UpdateApp},
      {kDeleteApp, DeleteApp},
      {kGetAppTokens, GetAppTokens},
      {kGetAllAppTokens, GetAllAppTokens},
      {kRevokeToken, RevokeToken},
      {kRevokeAllTokens, RevokeAllTokens},
      {kAuthorizeUser, AuthorizeUser},
      {kGetCertificateList, GetCertificateList},
      {kGetCertificateDetailedList, GetCertificateDetailedList},
      {kCreateCertificate, CreateCertificate},
      {kGetCertificate, GetCertificate},
      {kDeleteCertificate, DeleteCertificate},
      {kGetCertificateDependencies, GetCertificateDependencies},
      {kDeleteCertificateDependencies, DeleteCertificateDependencies},
  };
  for (const auto& [name, handler] : api_handlers) registry.AddHandler<APIContext>(name, handler);
  // The organisation key handlers take AdminContext, so they cannot share the table above and are
  // added with that type as the template argument.
  const std::pair<std::string_view, void (*)(AdminContext&)> admin_handlers[] = {
      {kCreateOrgKey, CreateOrgKey}, {kGetOrgKey, GetOrgKey},         {kDeleteOrgKey, DeleteOrgKey},
      {kUpdateOrgKey, UpdateOrgKey}, {kGetAllOrgKeys, GetAllOrgKeys},
  };
  for (const auto& [name, handler] : admin_handlers) {
    registry.AddHandler<AdminContext>(name, handler);
  }
}

}  // namespace orv::dashboard::keys::api
