#pragma once
// An API's listen path taken off a request path, and the version a request asks for.
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/apidef/api_definition.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::request {

// `path` without the listen path; brace groups of the listen path are read from the router's
// variables first.
std::string StripListenPathWith(std::string_view listen_path, std::string_view path,
                                const std::vector<platform::http::PathParam>& vars);
// How many bytes at the front of `path` StripListenPathWith takes off (0 when the path does not
// begin with the listen path).
std::size_t ListenPathPrefixSize(std::string_view listen_path, std::string_view path,
                                 const std::vector<platform::http::PathParam>& vars);

// The version name the request gives where the API's version definition says (a header, a
// query parameter, or the first path segment after the listen path and the slug); empty for
// an API that is not versioned or a request that gives none.
std::string VersionFromRequest(const apidef::APIDefinition& definition,
                               const platform::http::Request& request);

}  // namespace orv::gatewaylib::request
