/*
 * Writes a request out as HTTP/1.x text and returns it in base64.
 */
#include "gatewaylib/events/request_encoding.hpp"

#include "lib/base64/base64.hpp"

namespace orv::gatewaylib::events {

std::string EncodeRequestToEvent(const platform::http::Request& request) {
  // The version is held as major times ten plus minor, so 11 becomes "1.1". An empty target is
  // written as "/".
  std::string wire = request.method + " " + (request.target.empty() ? "/" : request.target) +
                     " HTTP/" + std::to_string(request.version / 10) + "." +
                     std::to_string(request.version % 10) + "\r\n";
  // Added only when the header list has no Host, which avoids a second one.
  if (!request.headers.Has("Host") && !request.Host().empty()) {
    wire += "Host: " + std::string(request.Host()) + "\r\n";
  }
  for (const auto& field : request.headers.All()) {
    wire.append(field.name).append(": ").append(field.value).append("\r\n");
  }
  wire += "\r\n";
  wire += request.body;
  return base64::StdEncode(wire);
}

}  // namespace orv::gatewaylib::events
