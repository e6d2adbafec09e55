#include "dashboard/keys/api/oauth_certs_handlers.hpp"

namespace orv::dashboard::keys::api {

void RegisterCertificateAndOAuthHandlers(web::Registry& registry) {
  const std::pair<const char*, void (*)(APIContext&)> api_handlers[] = {
      {"GetAppList", GetAppList},
      {"CreateNewClientApp", CreateNewClientApp},
      {"GetAppDetail", GetAppDetail},
      {"UpdateApp", UpdateApp},
      {"DeleteApp", DeleteApp},
      {"GetAppTokens", GetAppTokens},
      {"GetAllAppTokens", GetAllAppTokens},
      {"RevokeToken", RevokeToken},
      {"RevokeAllTokens", RevokeAllTokens},
      {"AuthorizeUser", AuthorizeUser},
      {"GetCertificateList", GetCertificateList},
      {"GetCertificateDetailedList", GetCertificateDetailedList},
      {"CreateCertificate", CreateCertificate},
      {"GetCertificate", GetCertificate},
      {"DeleteCertificate", DeleteCertificate},
      {"getCertificateDependencies", GetCertificateDependencies},
      {"DeleteCertificateDependencies", DeleteCertificateDependencies},
  };
  for (const auto& [name, handler] : api_handlers) registry.AddHandler<APIContext>(name, handler);
  const std::pair<const char*, void (*)(AdminContext&)> admin_handlers[] = {
      {"CreateOrgKey", CreateOrgKey},   {"GetOrgKey", GetOrgKey},
      {"DeleteOrgKey", DeleteOrgKey},   {"UpdateOrgKey", UpdateOrgKey},
      {"GetAllOrgKeys", GetAllOrgKeys},
  };
  for (const auto& [name, handler] : admin_handlers) {
    registry.AddHandler<AdminContext>(name, handler);
  }
}

}  // namespace orv::dashboard::keys::api
