/*
 * Lists the routes in the order in which they are tried, each tied to the node's services. Because
 * the first row that fits path, query and method wins, fixed paths such as "/keys/preview" have to
 * stand before patterns that would also match them. Rows left out on an RPC node may leave their
 * paths to a more general row further down, so moving or removing a row can change which handler
 * answers a request.
 */
#include "gatewaylib/controlapi/handlers.hpp"

#include "gatewaylib/controlapi/api_files.hpp"
#include "gatewaylib/controlapi/certificates.hpp"
#include "gatewaylib/controlapi/health.hpp"
#include "gatewaylib/controlapi/key_create.hpp"
#include "gatewaylib/controlapi/keys.hpp"
#include "gatewaylib/controlapi/keys_io_thread.hpp"
#include "gatewaylib/controlapi/oauth_clients.hpp"
#include "gatewaylib/controlapi/org_keys.hpp"
#include "gatewaylib/controlapi/trace.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using platform::http::Request;
using platform::http::Response;
using ServicesHandler = void (*)(const NodeServices&, Request&, Response&);
using SharingHandler = void (*)(std::shared_ptr<const NodeServices>, Request&, Response&);

// The closure holds a share of the services, so they live as long as the route does; the handler
// itself gets a reference that is good for the call.
platform::http::Handler Bind(const std::shared_ptr<const NodeServices>& services,
                             ServicesHandler handler) {
  return [services, handler](Request& request, Response& response) {
    handler(*services, request, response);
  };
}

// A handler that answers later keeps the services with its work.
platform::http::Handler BindShared(const std::shared_ptr<const NodeServices>& services,
                                   SharingHandler handler) {
  return [services, handler](Request& request, Response& response) {
    handler(services, request, response);
  };
}

}  // namespace

std::vector<RouteRow> RouteTable(std::shared_ptr<const NodeServices> services, bool rpc) {
  // Capturing by reference is enough here, as the lambda is used inside this function and the
  // handlers it makes copy the pointer.
  auto bind = [&](ServicesHandler handler) { return Bind(services, handler); };
  std::vector<RouteRow> rows;
  rows.push_back({"/reload/group", {"GET"}, "", bind(GroupResetHandler)});
  rows.push_back({"/reload", {"GET"}, "", bind(ResetHandler)});
  if (!rpc) {
    rows.push_back({"/org/keys", {"GET"}, "", bind(OrgHandler)});
    rows.push_back(
        {"/org/keys/{keyName:[^/]*}", {"POST", "PUT", "GET", "DELETE"}, "", bind(OrgHandler)});
    rows.push_back({"/keys/policy/{keyName}", {"POST"}, "", bind(PolicyUpdateHandler)});
    // Has to come before "/keys/{keyName}", which also takes POST and would write a key named
    // "create".
    rows.push_back({"/keys/create", {"POST"}, "", bind(CreateKeyHandler),
                    BindShared(services, CreateKeyOnIoThread)});
    rows.push_back({"/apis", {"GET", "POST", "PUT", "DELETE"}, "", bind(ApiHandler)});
    rows.push_back({"/apis/{apiID}", {"GET", "POST", "PUT", "DELETE"}, "", bind(ApiHandler)});
    rows.push_back({"/health", {"GET"}, "", bind(HealthCheckhandler)});
    // Without this row, on an RPC node, the path still matches "/oauth/clients/{apiID}", which
    // does not take POST, so the answer is 405.
    rows.push_back({"/oauth/clients/create", {"POST"}, "", bind(CreateOauthClient)});
    // PUT has its own row, apart from GET and DELETE on the same path below, so that an RPC node
    // can lose the write and keep the other two.
    rows.push_back(
        {"/oauth/clients/{apiID}/{keyName:[^/]*}", {"PUT"}, "", bind(OAuthClientHandler)});
    rows.push_back({"/oauth/clients/{apiID}/{keyName:[^/]*}/rotate",
                    {"PUT"},
                    "",
                    bind(RotateOauthClientHandler)});
    // GET on this path also fits "/oauth/clients/{apiID}/{keyName}", so this row must come first.
    // A request without "orgID" passes on to that one.
    rows.push_back({"/oauth/clients/apis/{appID}", {"GET"}, "orgID", bind(GetApisForOauthApp)});
    rows.push_back({"/oauth/refresh/{keyName}", {"DELETE"}, "", bind(InvalidateOauthRefresh)});
    rows.push_back({"/cache/{apiID}", {"DELETE"}, "", bind(InvalidateCacheHandler)});
    rows.push_back({"/oauth/revoke", {"POST"}, "", bind(RevokeTokenHandler)});
    rows.push_back({"/oauth/revoke_all", {"POST"}, "", bind(RevokeAllTokensHandler)});
  }
  // The rows from here on are mounted on every node.
  rows.push_back({"/debug", {"POST"}, "", bind(TraceHandler)});
  rows.push_back({"/keys", {"POST", "PUT", "GET", "DELETE"}, "", bind(KeyHandler)});
  // Placed before the key pattern for the sake of POST, which would otherwise write a key named
  // "preview". GET is not listed and falls to the key route.
  rows.push_back({"/keys/preview", {"POST"}, "", bind(PreviewKeyHandler)});
  // The name is limited to one segment, so "/keys/a/b" does not match.
  rows.push_back({"/keys/{keyName:[^/]*}", {"POST", "PUT", "GET", "DELETE"}, "", bind(KeyHandler),
                  BindShared(services, KeyReadOnIoThread)});
  rows.push_back({"/certs", {"POST", "GET"}, "", bind(CertHandler)});
  rows.push_back({"/certs/{certID:[^/]*}", {"POST", "GET", "DELETE"}, "", bind(CertHandler)});
  rows.push_back({"/oauth/clients/{apiID}", {"GET", "DELETE"}, "", bind(OAuthClientHandler)});
  rows.push_back(
      {"/oauth/clients/{apiID}/{keyName:[^/]*}", {"GET", "DELETE"}, "", bind(OAuthClientHandler)});
  // The extra "/tokens" segment keeps this path apart from the row above, whose name cannot
  // contain a slash.
  rows.push_back(
      {"/oauth/clients/{apiID}/{keyName}/tokens", {"GET"}, "", bind(OAuthClientTokensHandler)});
  return rows;
}

}  // namespace orv::gatewaylib::controlapi
