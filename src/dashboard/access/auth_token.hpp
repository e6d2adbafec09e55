#pragma once
// The caller's token: the "authorization" header (a "Bearer " prefix cut), else the
// "authorization" form value, else the "authorisation" cookie.
#include <string>

#include "platform/http/message.hpp"

namespace orv::dashboard::access {

// Empty when the request carries none. A present header decides, even when it holds only
// "Bearer ".
std::string GetAuthToken(const platform::http::Request& request);

}  // namespace orv::dashboard::access
