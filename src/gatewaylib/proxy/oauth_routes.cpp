/*
 * Builds the side routes of an API's OAuth endpoints around one shared handlers object. Each route
 * hands its exchange to a worker, where the wrappers (owner check, method filter, reply headers)
 * run around a bound handler method. The body is read innermost, just before that method. Every
 * bound handler holds a share of the handlers object, which therefore lives as long as any of the
 * routes.
 */
#include "gatewaylib/proxy/oauth_routes.hpp"

#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/oauth_storage.hpp"
#include "gatewaylib/middleware/worker_hop.hpp"
#include "gatewaylib/oauth/endpoints.hpp"
#include "gatewaylib/systemapi/owner_guard.hpp"
#include "gatewaylib/systemapi/reply.hpp"
#include "gatewaylib/systemapi/whole_body.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using platform::http::Handler;
using platform::http::Request;
using platform::http::Response;

// A route whose handler runs on a worker.
loader::SideRoute Endpoint(std::string path, Handler handler,
                           std::shared_ptr<const middleware::ApiContext> api) {
  loader::SideRoute route;
  route.path = std::move(path);
  route.final_handler = [handler = std::move(handler),
                         api = std::move(api)](middleware::Exchange& x) {
    // The handler works on the exchange it is given on the worker, not on x, and is copied into
    // the callback so that it does not depend on the route object.
    middleware::RunChainEnd(
        x, api, [handler](middleware::Exchange& moved) { handler(moved.request, moved.response); });
  };
  return route;
}

}  // namespace

std::string OAuthBase(const std::string& listen_path) {
  return listen_path.ends_with('/') ? listen_path : listen_path + "/";
}

// An API without stores gets a null session store, and its OAuth storage is chosen from default
// node stores.
std::vector<loader::SideRoute> AddOAuthHandlers(
    const std::shared_ptr<const middleware::ApiContext>& api, const config::Config& conf) {
  const auto& definition = api->spec->Definition;
  // The API's stores are those its key check reads (the RPC key store when it asks for it).
  auto sessions = api->stores ? api->stores->keys : nullptr;
  auto storage = api->stores ? middleware::OAuthStorageFor(*api->stores, *definition)
                             : middleware::OAuthStorageFor(middleware::NodeStores{}, *definition);
  auto handlers =
      std::make_shared<const oauth::OAuthHandlers>(definition, std::move(storage), sessions, conf);
  // An endpoint of the handlers, reached with the body whole.
  auto bind = [handlers](void (oauth::OAuthHandlers::*method)(Request&, Response&) const) {
    return Handler([handlers, method](Request& request, Response& response) {
      // A body that cannot be read whole is answered with the error's own code and message, and
      // the endpoint method is not called.
      if (auto whole = systemapi::TakeWholeBody(request); !whole) {
        return systemapi::DoJSONWrite(
            response, systemapi::ErrorAnswer(whole.error().code, whole.error().message));
      }
      ((*handlers).*method)(request, response);
    });
  };
  const std::string base = OAuthBase(definition->Proxy.ListenPath);
  std::vector<loader::SideRoute> routes;
  // The owner check is outermost, so the secret is tested before the method. With the listen path
  // "/auth" the route is "/auth/orv/oauth/authorize-client", with or without a final "/".
  routes.push_back(Endpoint(
      base + "orv/oauth/authorize-client{_:/?}",
      systemapi::CheckIsAPIOwner(
          conf.Secret, systemapi::AllowMethods(
                           bind(&oauth::OAuthHandlers::HandleGenerateAuthCodeData), {"POST"})),
      api));
  routes.push_back(
      Endpoint(base + "oauth/authorize{_:/?}",
               systemapi::AllowMethods(bind(&oauth::OAuthHandlers::HandleAuthorizePassthrough),
                                       {"GET", "POST"}),
               api));
  routes.push_back(Endpoint(base + "oauth/token{_:/?}",
                            systemapi::AddSecureAndCacheHeaders(systemapi::AllowMethods(
                                bind(&oauth::OAuthHandlers::HandleAccessRequest), {"GET", "POST"})),
                            api));
  // Unlike the routes above, the two revoke routes have no method filter here and no optional "/"
  // in their paths.
  routes.push_back(
      Endpoint(base + "oauth/revoke", bind(&oauth::OAuthHandlers::HandleRevokeToken), api));
  routes.push_back(
      Endpoint(base + "oauth/revoke_all", bind(&oauth::OAuthHandlers::HandleRevokeAllTokens), api));
  return routes;
}

}  // namespace orv::gatewaylib::proxy
