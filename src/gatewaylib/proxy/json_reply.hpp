#pragma once
// The proxy's own JSON replies: "Content-Type" "application/json", the status, the text and a
// line break.
#include <string_view>

#include "platform/http/message.hpp"

namespace orv::gatewaylib::proxy {

void WriteJson(platform::http::Response& response, int status, std::string_view json);

}  // namespace orv::gatewaylib::proxy
