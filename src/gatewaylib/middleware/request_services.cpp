/*
 * Finds where an API expects its credential, reads it from the request, and builds the log entry
 * that describes the request. AuthConfigOf picks the settings for an auth type, AuthTokenOf
 * applies them, and GetAuthToken returns the token together with the settings used.
 */
#include "gatewaylib/middleware/request_services.hpp"

#include "gatewaylib/config/key_logging.hpp"

namespace orv::gatewaylib::middleware {

const apidef::AuthConfig& AuthConfigOf(const apidef::APIDefinition& definition,
                                       std::string_view auth_type) {
  // Static because a reference to it is returned; the other returns refer into the definition and
  // last only as long as it does.
  static const apidef::AuthConfig kDefaults;
  if (auto found = definition.AuthConfigs.find(std::string(auth_type));
      found != definition.AuthConfigs.end()) {
    return found->second;
  }
  // Reached only when AuthConfigs has no entry for the type; other types get the defaults.
  if (auth_type == "authToken" || auth_type == "jwt") return definition.Auth;
  return kDefaults;
}

std::string AuthTokenOf(const apidef::AuthConfig& auth, const platform::http::Request& request) {
  const std::string_view header =
      auth.AuthHeaderName.empty() ? std::string_view("Authorization") : auth.AuthHeaderName;
  std::string key(request.headers.Get(header));
  // Later sources win: with "A" in the header, "B" in the parameter and "C" in the cookie, the key
  // is "C". An empty parameter or cookie leaves the earlier value standing. A source is read when
  // its flag is set or it has a name, and without a name it borrows the header's.
  if (auth.UseParam || !auth.ParamName.empty()) {
    const std::string_view name = auth.ParamName.empty() ? header : auth.ParamName;
    if (std::string value = request.Query(name); !value.empty()) key = value;
  }
  if (auth.UseCookie || !auth.CookieName.empty()) {
    const std::string_view name = auth.CookieName.empty() ? header : auth.CookieName;
    if (auto value = request.Cookie(name); value && !value->empty()) key = *value;
  }
  return key;
}

std::pair<std::string, apidef::AuthConfig> GetAuthToken(const apidef::APIDefinition& definition,
                                                        std::string_view auth_type,
                                                        const platform::http::Request& request) {
  const apidef::AuthConfig& auth = AuthConfigOf(definition, auth_type);
  apidef::AuthConfig used = auth;
  // Changes the copy only; AuthTokenOf applies the same default to the original.
  if (used.AuthHeaderName.empty()) used.AuthHeaderName = "Authorization";
  return {AuthTokenOf(auth, request), std::move(used)};
}

log::Entry RequestLogEntry(const log::Entry& base, const platform::http::Request& request,
                           const std::string& origin, std::string_view key,
                           const log::Fields& extra) {
  log::Fields fields{{"path", request.path}, {"origin", origin}};
  if (!key.empty()) fields.emplace_back("key", config::ObfuscateKey(key));
  for (const auto& [name, value] : extra) {
    // An extra field named "origin" overwrites the value set above in place, so no name appears
    // twice.
    bool replaced = false;
    for (auto& field : fields) {
      if (field.first == name) {
        field.second = value;
        replaced = true;
      }
    }
    if (!replaced) fields.emplace_back(name, value);
  }
  return base.WithFields(fields);
}

}  // namespace orv::gatewaylib::middleware
