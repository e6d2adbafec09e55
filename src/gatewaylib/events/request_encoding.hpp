#pragma once
// The originating request of an event: the request in HTTP/1.1 wire form (request line,
// headers, body), standard base64.
#include <string>

#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::events {

std::string EncodeRequestToEvent(const platform::http::Request& request);

}  // namespace orv::gatewaylib::events
