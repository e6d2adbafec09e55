#pragma once
// An OAuth API's endpoints, mounted under its listen path (a "/" added when it has none at
// its end) as side routes of its own:
//
//   orv/oauth/authorize-client[/]  POST       administrative secret, then the method filter
//   oauth/authorize[/]             GET, POST  method filter
//   oauth/token[/]                 GET, POST  security and no-cache headers, method filter
//   oauth/revoke, oauth/revoke_all any
//
// The endpoints wait on the key store: they run on a worker, the body read whole first.
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::proxy {

// The endpoints' base: the listen path, with a "/" at its end.
std::string OAuthBase(const std::string& listen_path);

// The side routes of an API with OAuth on.
std::vector<loader::SideRoute> AddOAuthHandlers(
    const std::shared_ptr<const middleware::ApiContext>& api, const config::Config& conf);

}  // namespace orv::gatewaylib::proxy
