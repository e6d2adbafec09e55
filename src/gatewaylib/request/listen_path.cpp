/*
 * Takes an API's listen path off the front of a request path and reads the version a request
 * names. ListenPathPrefixSize does the matching, StripListenPathWith cuts by its result, and
 * VersionFromRequest uses the cut path when the version is part of the URL.
 */
#include "gatewaylib/request/listen_path.hpp"

#include "gatewaylib/regexp/regexp.hpp"

namespace orv::gatewaylib::request {

std::size_t ListenPathPrefixSize(std::string_view listen_path, std::string_view path,
                                 const std::vector<platform::http::PathParam>& vars) {
  // A listen path without variables is compared as it is, uncopied.
  if (listen_path.find('{') == std::string_view::npos) {
    return path.starts_with(listen_path) ? listen_path.size() : 0;
  }
  // Compiled once, on the first listen path that has a brace, and shared by later calls.
  static const regexp::Regexp kListenPathVars = regexp::MustCompile("{[^:]+(:[^}]+)?}");
  const std::string resolved =
      kListenPathVars.ReplaceAllStringFunc(listen_path, [&](std::string_view match) {
        std::string_view name = match;
        while (!name.empty() && name.front() == '{') name.remove_prefix(1);
        while (!name.empty() && name.back() == '}') name.remove_suffix(1);
        // The router's variables go by the bare name: "{id:[0-9]+}" has lost its braces here and
        // becomes "id".
        name = name.substr(0, name.find(':'));
        for (const auto& var : vars) {
          if (var.name == name) return var.value;
        }
        // A variable the router did not set resolves to nothing, and the path is compared with
        // what remains of the listen path.
        return std::string();
      });
  return path.starts_with(resolved) ? resolved.size() : 0;
}

std::string StripListenPathWith(std::string_view listen_path, std::string_view path,
                                const std::vector<platform::http::PathParam>& vars) {
  // With a size of 0, when the prefix does not match, the whole path is returned.
  return std::string(path.substr(ListenPathPrefixSize(listen_path, path, vars)));
}

std::string VersionFromRequest(const apidef::APIDefinition& definition,
                               const platform::http::Request& request) {
  const auto& vdef = definition.VersionDefinition;
  // Comes before the location, so an API marked as not versioned gives no version even if a
  // location is configured.
  if (definition.VersionData.NotVersioned) return {};
  if (vdef.Location == "header") return std::string(request.headers.Get(vdef.Key));
  if (vdef.Location == "url-param") return request.Query(vdef.Key);
  if (vdef.Location == "url") {
    std::string rest =
        StripListenPathWith(definition.Proxy.ListenPath, request.path, request.params);
    std::string slug_prefix = "/" + definition.Slug;
    if (rest.starts_with(slug_prefix)) rest = rest.substr(slug_prefix.size());
    // Empty segments are skipped. With listen path "/api" and slug "orders", "/api/orders/v2/x" is
    // cut to "/v2/x"; the first segment is empty, the second gives "v2".
    std::size_t at = 0;
    while (at <= rest.size()) {
      std::size_t slash = rest.find('/', at);
      std::string segment =
          rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      if (!segment.empty()) return segment;
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    return {};
  }
  return {};
}

}  // namespace orv::gatewaylib::request
