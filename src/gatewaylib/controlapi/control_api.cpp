/*
 * Load turns the route table into matchers and wraps Dispatch in the chain of guards; Serve then
 * sends requests with a clean path through that chain. The chain and the routes stay as Load built
 * them, with the secret taken from the configuration given to Load, while the client certificate
 * guard reads its settings at request time. Dispatch therefore sees paths without "/orv" and
 * without trailing slashes, and tries the routes in table order.
 */
#include "gatewaylib/controlapi/control_api.hpp"

#include "gatewaylib/controlapi/guards.hpp"
#include "gatewaylib/controlapi/handlers.hpp"
#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/systemapi/whole_body.hpp"
#include "gatewaylib/listener/front.hpp"
#include "gatewaylib/loader/sync.hpp"
#include "gatewaylib/request/clean_path.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/message/returning_memory.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using platform::http::Request;
using platform::http::Response;

// The query travels along as it was received, so "/orv/?a=1" is redirected to "/?a=1".
void RedirectTo(const Request& request, Response& response, std::string location) {
  if (!request.raw_query.empty()) location += "?" + request.raw_query;
  response.Header().Set("Location", location);
  response.WriteHeader(301);
}

}  // namespace

struct ControlApi::Route {
  RouteRow row;
  mux::Router matcher;
};

std::shared_ptr<const ControlApi> ControlApi::Load(const config::Config& conf,
                                                   NodeServices services) {
  auto api = std::shared_ptr<ControlApi>(new ControlApi());
  api->services_ = std::make_shared<const NodeServices>(std::move(services));
  // Load uses the host name for the log line and does not tie the routes to it.
  std::string hostname = conf.ControlAPIHostname.empty() ? conf.HostName : conf.ControlAPIHostname;
  if (!hostname.empty()) log::Get().Info("Control API hostname set: " + hostname);
  if (conf.HTTPProfile) {
    log::Get().Warning("HTTP profiling is not available on this node: no profiling routes");
  }

  log::Get().Info("Initialising Orv REST API Endpoints");
  bool rpc = loader::IsRPCMode(conf);
  if (rpc) log::Get().Info("Node is slaved, REST API minimised");
  for (auto& row : RouteTable(api->services_, rpc)) {
    auto route = std::make_shared<Route>();
    // A path the matcher rejects costs that one route: it is logged and the other rows are still
    // mounted. The row is moved into the route further down because its path is needed here first.
    if (auto added = route->matcher.Path(row.path, 0); !added) {
      log::Get().Error("Control API route " + row.path + " not mounted: " + added.error().message);
      continue;
    }
    route->row = std::move(row);
    api->routes_.push_back(std::move(route));
  }
  log::Get().Debug("Loaded API Endpoints");

  // A raw pointer, because a shared one kept in pipeline_ would make the object own itself and
  // never be freed. Callers of Serve must hold their shared pointer for the whole call.
  const ControlApi* self = api.get();
  platform::http::Handler inner = [self](Request& request, Response& response) {
    self->Dispatch(request, response);
  };
  // The outermost wrapper runs first, so a request refused for its secret or certificate reaches
  // neither the instrumentation nor the routes.
  api->pipeline_ = StripSlashes(CheckIsAPIOwner(
      conf.Secret, ControlAPICheckClientCertificate("/gateway/client", api->services_->certs,
                                                    InstrumentationMW(std::move(inner)))));
  return api;
}

void ControlApi::Serve(Request& request, Response& response) const {
  if (request::RedirectUncleanPath(request, response)) return;
  // Four characters go and the slash that route paths start with stays: "/orv/keys" becomes
  // "/keys". The path must begin with the prefix, which callers test with IsControlPath.
  request.path.erase(0, kControlPrefix.size() - 1);  // "/orv"
  pipeline_(request, response);
  platform::http::ReturnMemoryAfter(request, response);
}

void ControlApi::Dispatch(Request& request, Response& response) const {
  // StripSlashes turns the "/" left over from a bare "/orv/" into an empty path.
  if (request.path.empty()) return RedirectTo(request, response, "/");
  // Every handler reads the body whole, however the front delivered it.
  if (auto whole = systemapi::TakeWholeBody(request); !whole) {
    return DoJSONWrite(response, ErrorAnswer(whole.error().code, whole.error().message));
  }
  bool other_method = false;
  for (const auto& route : routes_) {
    auto found = route->matcher.Find("", request.path);
    if (!found) continue;
    // A missing parameter is not noted as a wrong method, so on its own it leads to 404 and not
    // 405.
    if (!route->row.required_query.empty() && !request.HasQuery(route->row.required_query)) {
      continue;
    }
    bool method = false;
    for (const auto& allowed : route->row.methods) method = method || allowed == request.method;
    if (!method) {
      // Noted and not answered yet, since a later row may take the same path: GET "/keys/create"
      // fails the POST row and is then handled by "/keys/{keyName}".
      other_method = true;
      continue;
    }
    request.params.clear();
    for (auto& [name, value] : found->vars) request.params.push_back({name, value});
    return route->row.handler(request, response);
  }
  if (other_method) return MethodNotAllowedHandler(response);
  listener::Handle404(request, response);
}

// Rows that failed to mount are absent, and a path split over two rows by method is listed twice.
std::vector<std::string> ControlApi::Paths() const {
  std::vector<std::string> paths;
  for (const auto& route : routes_) paths.push_back(route->row.path);
  return paths;
}

}  // namespace orv::gatewaylib::controlapi
