// The one registration of the key handlers: keys, OAuth clients and their tokens, and
// certificates on the management API; organisation keys on the admin API.
#include "dashboard/keys/api/handlers.hpp"
#include "dashboard/keys/api/oauth_certs_handlers.hpp"
#include "dashboard/keys/api/route_names.hpp"

namespace orv::dashboard::keys::api {
namespace {

// Lists the handlers in a table and adds them to the registry one by one. A new key handler needs
// a row here and a constant for its name.
void RegisterKeyHandlers(web::Registry& registry) {
  // The pair type is spelled out so that each row must hold a function taking APIContext&; a
  // handler for another context does not compile here.
  const std::pair<std::string_view, void (*)(APIContext&)> handlers[] = {
      {kGetKeyDetail, GetKeyDetail},
      {kGetKeys, GetKeys},
      {kSearchKeys, SearchKeys},
      {kGetKeysDetailed, GetKeysDetailed},
      {kPreviewKey, PreviewKey},
      {kCreateKey, CreateKey},
      {kCreateKeyWithBasicAuth, CreateKeyWithBasicAuth},
      {kCreateCustomKey, CreateCustomKey},
      {kUpdateKey, UpdateKey},
      {kDeleteKey, DeleteKey},
  };
  // The table ends with this function, but its names view string literals, which live as long as
  // the program.
  for (const auto& [name, handler] : handlers) registry.AddHandler<APIContext>(name, handler);
}

// Works as RegisterKeyHandlers does, for the OAuth clients, their tokens and the certificates.
void RegisterCertificateAndOAuthHandlers(web::Registry& registry) {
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
}

// These handlers take AdminContext, so they need a table of their own and a different AddHandler
// instantiation.
void RegisterOrgKeyHandlers(web::Registry& registry) {
  const std::pair<std::string_view, void (*)(AdminContext&)> admin_handlers[] = {
      {kCreateOrgKey, CreateOrgKey}, {kGetOrgKey, GetOrgKey},         {kDeleteOrgKey, DeleteOrgKey},
      {kUpdateOrgKey, UpdateOrgKey}, {kGetAllOrgKeys, GetAllOrgKeys},
  };
  for (const auto& [name, handler] : admin_handlers) {
    registry.AddHandler<AdminContext>(name, handler);
  }
}

}  // namespace

// No name appears in more than one of the three tables, so the groups do not overwrite each other
// and their order carries no meaning.
void RegisterHandlers(web::Registry& registry) {
  RegisterKeyHandlers(registry);
  RegisterCertificateAndOAuthHandlers(registry);
  RegisterOrgKeyHandlers(registry);
}

}  // namespace orv::dashboard::keys::api
