/*
 * Collects facts about a request into the context data that later steps can read. ProcessRequest
 * makes sure the form is parsed, then ContextVariables gathers form values, headers, path parts,
 * cookies and the client address under flat names. Header and cookie names get underscores in
 * place of dashes.
 */
#include "gatewaylib/middleware/transform/context_vars.hpp"

#include <algorithm>

#include "gatewaylib/middleware/parse_form.hpp"
#include "gatewaylib/middleware/transform/cookie_list.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

std::string Underscored(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Go's form: the posted values of a name first, then its query values.
Json FormValues(const platform::http::Request& request) {
  // With a=1 posted and a=2 in the query, the result for "a" is ["1", "2"].
  platform::http::Values form = request.PostForm();
  for (const auto& [name, values] : request.QueryValues()) {
    auto& into = form[name];
    into.insert(into.end(), values.begin(), values.end());
  }
  Json out = Json::object();
  for (const auto& [name, values] : form) out[name] = values;
  return out;
}

}  // namespace

// Empty parts are kept: "/a/b" gives "", "a" and "b", and an empty path gives one empty part.
std::vector<std::string_view> PathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::map<std::string, Json> ContextVariables(const platform::http::Request& request,
                                             const std::string& client_address) {
  std::map<std::string, Json> data;
  data["request_data"] = FormValues(request);
  Json headers = Json::object();
  for (const auto& field : request.headers.All()) {
    // The first push on a new name turns its null value into an array, so repeated headers collect
    // in order.
    headers[request::CanonicalHeaderKey(field.name)].push_back(std::string(field.value));
  }
  Json parts = Json::array();
  for (std::string_view part : PathParts(request.path)) parts.push_back(std::string(part));
  data["path_parts"] = std::move(parts);
  data["path"] = request.path;
  data["remote_addr"] = client_address;
  // A new random id on each call, so two calls for one request differ.
  data["request_id"] = uuid::NewV4();
  data["headers_Host"] = std::string(request.Host());
  for (const auto& [name, values] : headers.items()) {
    // Only the first value gets a flat name. This must run before the headers object is moved away
    // below.
    data["headers_" + Underscored(name)] = values.front();
  }
  data["headers"] = std::move(headers);
  for (const auto& field : request.headers.All()) {
    if (!platform::http::EqualsIgnoreCase(field.name, "Cookie")) continue;
    for (const CookiePiece& cookie : SplitCookies(field.value)) {
      // When a cookie name repeats, the last value wins.
      data["cookies_" + Underscored(std::string(cookie.name))] = std::string(cookie.value);
    }
  }
  return data;
}

Outcome MiddlewareContextVars::ProcessRequest(Exchange& x, const Json&) {
  // Waiting for the body could block, so the step asks to be run where that is allowed.
  if (!x.may_block && FormBodyPending(x.request)) return Outcome::WouldBlock();
  if (auto parsed = parseForm(x.request); !parsed) {
    // An error without a code of its own is answered as 400.
    return Outcome::Failed(parsed.error().message, parsed.error().code ? parsed.error().code : 400);
  }
  x.context.Data() = ContextVariables(x.request, x.context.Facts().ClientAddress(x.request));
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
