#pragma once
// Services the steps share: the auth token of a request and the request's log entry.
#include <string>
#include <string_view>
#include <utility>

#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::middleware {

// The key a request carries for an auth type ("authToken", "basic", "jwt", ...) and the auth
// settings used: the header (auth_header_name, else "Authorization"), replaced by the query
// parameter when use_param or param_name asks for it and it is not empty, replaced by the
// cookie when use_cookie or cookie_name asks for it and it is not empty.
std::pair<std::string, apidef::AuthConfig> GetAuthToken(const apidef::APIDefinition& definition,
                                                        std::string_view auth_type,
                                                        const platform::http::Request& request);

// The auth settings of an auth type as the definition holds them: its auth_configs entry,
// else the auth section for "authToken" and "jwt", else settings left at their defaults.
const apidef::AuthConfig& AuthConfigOf(const apidef::APIDefinition& definition,
                                       std::string_view auth_type);

// GetAuthToken's key alone, read with `auth` (AuthConfigOf) without copying it.
std::string AuthTokenOf(const apidef::AuthConfig& auth, const platform::http::Request& request);

// The entry a step logs a request through: "path", "origin" (the client address given) and,
// for a non-empty key, "key" masked (in full with key logging on); `extra` fields replace
// those of the same name.
log::Entry RequestLogEntry(const log::Entry& base, const platform::http::Request& request,
                           const std::string& origin, std::string_view key,
                           const log::Fields& extra = {});

}  // namespace orv::gatewaylib::middleware
