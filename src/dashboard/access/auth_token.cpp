#include "dashboard/access/auth_token.hpp"

namespace orv::dashboard::access {

std::string GetAuthToken(const platform::http::Request& request) {
  std::string_view header = request.headers.Get("authorization");
  if (!header.empty()) {
    if (header.size() >= 7 && header.starts_with("Bearer ")) return std::string(header.substr(7));
    return std::string(header);
  }
  if (std::string form = request.FormValue("authorization"); !form.empty()) return form;
  return request.Cookie("authorisation").value_or("");
}

}  // namespace orv::dashboard::access
