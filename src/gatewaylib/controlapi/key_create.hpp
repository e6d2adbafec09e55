#pragma once
// POST "/keys/create" (a new key named by the node) and POST "/keys/preview" (a record with
// its policies applied, nothing stored).
#include "gatewaylib/controlapi/services.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

void CreateKeyHandler(const NodeServices& services, platform::http::Request& request,
                      platform::http::Response& response);
void PreviewKeyHandler(const NodeServices& services, platform::http::Request& request,
                       platform::http::Response& response);

}  // namespace orv::gatewaylib::controlapi
