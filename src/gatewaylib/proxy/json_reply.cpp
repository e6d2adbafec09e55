/*
 * Writes a JSON reply, setting the content type before WriteHeader because fields belong to the
 * head.
 */
#include "gatewaylib/proxy/json_reply.hpp"

namespace orv::gatewaylib::proxy {

void WriteJson(platform::http::Response& response, int status, std::string_view json) {
  response.Header().Set("Content-Type", "application/json");
  response.WriteHeader(status);
  response.Write(json);
  response.Write("\n");
}

}  // namespace orv::gatewaylib::proxy
