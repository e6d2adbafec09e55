/*
 * Turns a broker call into a nested request: the method and path are checked, a
 * web::InProcessRequest with one credential header is built and run, and the recorded answer is
 * folded into a DispatchResult. The two plain hooks differ in the header and in where the
 * credential comes from, and name no routes. PinnedTo replaces both hooks of a client with
 * closures that look up one build again at each call. Both places that log a path pass it through
 * PathForLog first.
 */
#include "dashboard/sso/api/internal_dispatch.hpp"

#include <string>

#include "config/global.hpp"
#include "dashboard/web/in_process_dispatch.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::sso::api {
namespace orvapi = identitybroker::orvapi;
namespace {

orv::log::Entry DispatchLog() { return orv::log::Shared().WithField("prefix", "sso"); }

constexpr std::string_view kHiddenSegment = "<hidden>";

// A path a request line can carry: it starts with "/" and holds no blank or control byte.
bool IsRequestPath(std::string_view path) {
  // The empty test has to come first, because front() on an empty view is undefined.
  if (path.empty() || path.front() != '/') return false;
  // Read as unsigned so that bytes from 0x80 up pass; as signed chars they would be negative and
  // count as control bytes.
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Accepts ASCII letters in either case and nothing else, so "GET" and "get" pass while "M-SEARCH"
// fails on its hyphen.
bool IsMethodToken(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

// The path as the log may show it: no query, and the segment after "keys" or "ssokey" (a key
// or a developer's sign-in key) hidden.
std::string PathForLog(std::string_view path) {
  path = path.substr(0, path.find('?'));
  std::string out;
  bool hide_next = false;
  std::size_t start = 0;
  // Runs once more when start equals the size, so a trailing slash survives: "/a/" splits into "",
  // "a" and "". "/api/apis/a1/keys/k1?x=1" first loses its query and then comes out as
  // "/api/apis/a1/keys/<hidden>".
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                           : slash - start);
    if (start > 0) out.push_back('/');
    out.append(hide_next && !segment.empty() ? kHiddenSegment : segment);
    // Worked out afresh from the original segment, so in "/keys/k1/x" the "k1" is hidden and "x"
    // is shown.
    hide_next = segment == "keys" || segment == "ssokey";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

orvapi::DispatchResult DispatchInternalRequest(std::string_view path, std::string_view method,
                                               std::string_view credential,
                                               std::string_view header_name,
                                               const orvapi::Body& body,
                                               std::shared_ptr<const web::Routes> routes) {
  // Tested before a request exists, so a malformed call reaches no route and comes back as 500
  // with an empty body.
  if (!IsMethodToken(method) || !IsRequestPath(path)) {
    orv::Error failure("invalid request " + std::string(method) + " " + PathForLog(path),
                       ErrorKind::kInvalidArgument);
    // Logged before the return below moves the error away.
    DispatchLog().WithField("error", failure.message).Error("Failed to create request");
    return {"", 500, std::move(failure)};
  }
  web::InProcessRequest request;
  request.method = std::string(method);
  request.target = std::string(path);
  request.headers.Set(header_name, credential);
  if (body) request.body = *body;
  request.routes = std::move(routes);
  web::RecordedAnswer answer = web::DispatchInProcess(std::move(request));
  // The level is asked first so that the line, with its rebuilt path, costs nothing when debug
  // logging is off.
  if (auto log = DispatchLog(); log.Enabled(orv::log::Level::Debug)) {
    log.Debug("path:" + PathForLog(path) + "method:" + std::string(method) +
              " response code:" + std::to_string(answer.status));
  }
  // A 201 becomes a plain 200 here, while a 204 keeps its status and carries the error although it
  // is a success in HTTP.
  if (answer.status < 202) return {std::move(answer.body), 200, std::nullopt};
  return {std::move(answer.body), answer.status, orv::Error(std::string(kDashboardNot200))};
}

orvapi::DispatchResult CustomDispatcherDashboard(const orvapi::Endpoint& path,
                                                 std::string_view method,
                                                 std::string_view credential,
                                                 const orvapi::Body& body) {
  return DispatchInternalRequest(path, method, credential, "Authorization", body);
}

orvapi::DispatchResult CustomSuperDispatcherDashboard(const orvapi::Endpoint& path,
                                                      std::string_view method,
                                                      const orvapi::Body& body) {
  // Copied into a local because the dispatch takes a view, and the text has to last for the whole
  // nested call.
  std::string secret = config::Global()->AdminSecret;
  return DispatchInternalRequest(path, method, secret, "Admin-Auth", body);
}

orvapi::OrvAPI PinnedTo(orvapi::OrvAPI client, std::shared_ptr<const web::Routes> routes) {
  // Held weakly: a client kept with what the build carries must not keep the build alive.
  std::weak_ptr<const web::Routes> build = routes;
  // lock() runs at each call: it keeps the build alive for the length of that call, or gives null
  // once the build is gone, which selects the latest one.
  client.CustomDispatcher = [build](const orvapi::Endpoint& path, std::string_view method,
                                    std::string_view credential, const orvapi::Body& body) {
    return DispatchInternalRequest(path, method, credential, "Authorization", body, build.lock());
  };
  client.CustomSuperDispatcher = [build](const orvapi::Endpoint& path, std::string_view method,
                                         const orvapi::Body& body) {
    std::string secret = config::Global()->AdminSecret;
    return DispatchInternalRequest(path, method, secret, "Admin-Auth", body, build.lock());
  };
  return client;
}

}  // namespace orv::dashboard::sso::api
