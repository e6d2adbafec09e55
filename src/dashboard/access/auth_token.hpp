#pragma once
// The caller's token: the "authorization" header (a "Bearer " prefix cut), else the
// "authorization" form value, else the "authorisation" cookie.
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::dashboard::access {

// Empty when the request carries none. A present header decides, even when it holds only
// "Bearer ".
std::string GetAuthToken(const platform::http::Request& request);

// The same token without a copy: a view of the request's header or cookie, or of `held` when it
// comes from the form (valid while the request and `held` are unchanged).
std::string_view FindAuthToken(const platform::http::Request& request, std::string& held);

}  // namespace orv::dashboard::access
