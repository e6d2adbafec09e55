#include "gatewaylib/middleware/request_services.hpp"

#include "gatewaylib/config/key_logging.hpp"

namespace orv::gatewaylib::middleware {

std::pair<std::string, apidef::AuthConfig> GetAuthToken(const apidef::APIDefinition& definition,
                                                        std::string_view auth_type,
                                                        const platform::http::Request& request) {
  apidef::AuthConfig conf;
  if (auto found = definition.AuthConfigs.find(std::string(auth_type));
      found != definition.AuthConfigs.end()) {
    conf = found->second;
  } else if (auth_type == "authToken" || auth_type == "jwt") {
    conf = definition.Auth;
  }
  if (conf.AuthHeaderName.empty()) conf.AuthHeaderName = "Authorization";
  std::string key(request.headers.Get(conf.AuthHeaderName));
  if (conf.UseParam || !conf.ParamName.empty()) {
    const std::string& name = conf.ParamName.empty() ? conf.AuthHeaderName : conf.ParamName;
    if (std::string value = request.Query(name); !value.empty()) key = value;
  }
  if (conf.UseCookie || !conf.CookieName.empty()) {
    const std::string& name = conf.CookieName.empty() ? conf.AuthHeaderName : conf.CookieName;
    if (auto value = request.Cookie(name); value && !value->empty()) key = *value;
  }
  return {std::move(key), std::move(conf)};
}

log::Entry RequestLogEntry(const log::Entry& base, const platform::http::Request& request,
                           const std::string& origin, std::string_view key,
                           const log::Fields& extra) {
  log::Fields fields{{"path", request.path}, {"origin", origin}};
  if (!key.empty()) fields.emplace_back("key", config::ObfuscateKey(key));
  for (const auto& [name, value] : extra) {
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
