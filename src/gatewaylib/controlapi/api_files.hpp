#pragma once
// API definition files of app_path ("/apis", "/apis/{apiID}": listing and reading the loaded
// APIs, writing and deleting files) and the reload routes ("/reload", "/reload/group").
#include <string>

#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/controlapi/services.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

void ApiHandler(const NodeServices& services, platform::http::Request& request,
                platform::http::Response& response);
// "block=true" waits until the reload is done; any other value queues it and answers at once.
void ResetHandler(const NodeServices& services, platform::http::Request& request,
                  platform::http::Response& response);
// Publishes "GroupReload" on the cluster channel.
void GroupResetHandler(const NodeServices& services, platform::http::Request& request,
                       platform::http::Response& response);

Answer HandleAddOrUpdateApi(const std::string& api_id, platform::http::Request& request);
Answer HandleDeleteAPI(const std::string& api_id);

}  // namespace orv::gatewaylib::controlapi
