#pragma once
// Request paths as the router serves them: a path that is not clean ("." or ".." segments,
// repeated "/") is answered 301 to its clean form instead of being routed, unless the node
// skips URL cleaning; and a path joined under an upstream target's path never climbs above it.
//
//   if (NeedsCleaning(path) && RedirectUncleanPath(request, response)) return;   // 301
//   if (ClimbsAboveRoot(path)) path = CleanKeepingSlash(path);
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::request {

// The clean form of a path (platform::http::CleanPath, rooted), keeping a trailing "/"; an
// empty path is "/".
std::string CleanKeepingSlash(std::string_view path);

// True when the path has "." or ".." segments or repeated "/": what the router would not serve
// as it is. A trailing "/" is clean; a path that is not rooted ("*") is left to the router.
bool NeedsCleaning(std::string_view path);

// When the request's (decoded) path needs cleaning: answers 301 with "Location" its clean form,
// escaped, and the query as sent, and returns true. A clean path is left alone (false).
bool RedirectUncleanPath(const platform::http::Request& request,
                         platform::http::Response& response);

// True when a ".." segment of the path would step above the path's own start ("a/../../b",
// "/../b"): joined under a target's path, the path would leave it.
bool ClimbsAboveRoot(std::string_view path);

// A decoded path written for a request target: each segment escaped, the slashes kept.
std::string EscapedPath(std::string_view path);

}  // namespace orv::gatewaylib::request
