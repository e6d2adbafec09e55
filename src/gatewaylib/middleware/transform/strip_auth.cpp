/*
 * Removes the credentials that the API's authentication settings name, so that the upstream does
 * not receive them. ProcessRequest calls Strip for each setting, and Strip clears the query
 * parameter if the setting uses one, then the header and the cookie. A credential that is absent
 * is no error, and the step always lets the request go on.
 */
#include "gatewaylib/middleware/transform/strip_auth.hpp"

#include "gatewaylib/middleware/transform/cookie_list.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

// The result refers to the settings or to a static text, so it must not be kept longer than the
// settings live.
const std::string& HeaderName(const apidef::AuthConfig& auth) {
  static const std::string kAuthorization = "Authorization";
  return auth.AuthHeaderName.empty() ? kAuthorization : auth.AuthHeaderName;
}

// The Cookie value without the cookies named `name`; nullopt when none was there.
std::optional<std::string> WithoutCookie(std::string_view value, std::string_view name) {
  bool removed = false;
  std::string kept;
  for (const CookiePiece& piece : SplitCookies(value)) {
    if (piece.name == name) {
      removed = true;
      continue;
    }
    if (!kept.empty()) kept += "; ";
    kept += piece.text;
  }
  if (!removed) return std::nullopt;
  return kept;
}

void Strip(platform::http::Request& request, const std::string& name,
           const apidef::AuthConfig& auth) {
  // The settings' signature secret is never logged.
  log::Get()
      .WithField("prefix", "StripAuth")
      .Debug("Stripping " + name + " (header " + HeaderName(auth) + ", parameter " +
             (auth.UseParam ? "on" : "off") + ")");
  if (auth.UseParam) StripFromParams(request, auth);
  StripFromHeaders(request, auth);
}

}  // namespace

void StripFromParams(platform::http::Request& request, const apidef::AuthConfig& auth) {
  const std::string& name = auth.ParamName.empty() ? HeaderName(auth) : auth.ParamName;
  // Without the parameter the query is left exactly as the client wrote it; encoding it again
  // could change its order and escapes.
  if (!request.QueryValues().contains(name)) return;
  platform::http::Values values = request.QueryValues();
  values.erase(name);
  request.SetRawQuery(request::EncodeQuery(values));
}

void StripFromHeaders(platform::http::Request& request, const apidef::AuthConfig& auth) {
  const std::string& header = HeaderName(auth);
  request.headers.Del(header);
  const std::string& cookie = auth.CookieName.empty() ? header : auth.CookieName;
  if (!request.headers.Has("Cookie")) return;
  std::vector<std::string> fields;
  bool changed = false;
  for (std::string_view value : request.headers.Values("Cookie")) {
    auto without = WithoutCookie(value, cookie);
    changed |= without.has_value();
    // Held as strings of their own, because the Cookie headers are deleted before these are added
    // back.
    fields.push_back(without ? std::move(*without) : std::string(value));
  }
  // When no cookie was removed, the original fields stay untouched.
  if (!changed) return;
  request.headers.Del("Cookie");
  for (const std::string& field : fields) {
    if (!field.empty()) request.headers.Add("Cookie", field);
  }
}

Outcome StripAuth::ProcessRequest(Exchange& x, const Json&) {
  const apidef::APIDefinition& d = x.api.spec->def();
  // The single record counts only when the map of settings is empty; the two are not combined.
  if (d.AuthConfigs.empty()) {
    Strip(x.request, "authToken", d.Auth);
    return Outcome::Next();
  }
  for (const auto& [name, auth] : d.AuthConfigs) Strip(x.request, name, auth);
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
