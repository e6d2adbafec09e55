#include "gatewaylib/controlapi/control_api.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/guards.hpp"
#include "gatewaylib/controlapi/handlers.hpp"
#include "gatewaylib/controlapi/io_thread_answer.hpp"
#include "gatewaylib/controlapi/keys_io_thread.hpp"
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

void RedirectTo(const Request& request, Response& response, std::string location) {
  if (!request.raw_query.empty()) location += "?" + request.raw_query;
  response.Header().Set("Location", location);
  response.WriteHeader(301);
}

// The name of "/orv/keys/<name>" (trailing slashes left out, as StripSlashes leaves them);
// empty for any other path.
std::string_view KeyNameOf(std::string_view path) {
  constexpr std::string_view kKeys = "/orv/keys/";
  if (!path.starts_with(kKeys)) return {};
  std::string_view name = path.substr(kKeys.size());
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name.find('/') == std::string_view::npos ? name : std::string_view();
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
    if (auto added = route->matcher.Path(row.path, 0); !added) {
      log::Get().Error("Control API route " + row.path + " not mounted: " + added.error().message);
      continue;
    }
    api->creates_keys_ = api->creates_keys_ || row.path == "/keys/create";
    route->row = std::move(row);
    api->routes_.push_back(std::move(route));
  }
  log::Get().Debug("Loaded API Endpoints");

  const ControlApi* self = api.get();
  auto guarded = [&](bool on_io_thread) {
    platform::http::Handler inner = [self, on_io_thread](Request& request, Response& response) {
      self->Dispatch(request, response, on_io_thread);
    };
    return StripSlashes(CheckIsAPIOwner(
        conf.Secret, ControlAPICheckClientCertificate("/gateway/client", api->services_->certs,
                                                      InstrumentationMW(std::move(inner)))));
  };
  api->pipeline_ = guarded(false);
  api->io_pipeline_ = guarded(true);
  return api;
}

void ControlApi::Serve(Request& request, Response& response) const {
  if (!OnIoThread(request, response)) {
    ServeHere(request, response, false);
    return platform::http::ReturnMemoryAfter(request, response);
  }
  if (ServesOnIoThread(request)) {
    ServeHere(request, response, true);
    if (!response.AnsweringLater()) platform::http::ReturnMemoryAfter(request, response);
    return;
  }
  AnswerOnWorker(request, response, [this, &request, &response] {
    ServeHere(request, response, false);
  });
}

bool ControlApi::ServesOnIoThread(const Request& request) const {
  // The client-certificate check may read the certificate store.
  if (config::Global()->Security.ControlAPIUseMutualTLS) return false;
  std::string_view name = KeyNameOf(request.path);
  if (name.empty()) return false;
  if (request.method == "GET") return KeysServedOnIoThread(*services_, request, false);
  return request.method == "POST" && name == "create" && creates_keys_ &&
         KeysServedOnIoThread(*services_, request, true);
}

void ControlApi::ServeHere(Request& request, Response& response, bool on_io_thread) const {
  if (request::RedirectUncleanPath(request, response)) return;
  request.path.erase(0, kControlPrefix.size() - 1);  // "/orv"
  (on_io_thread ? io_pipeline_ : pipeline_)(request, response);
}

void ControlApi::Dispatch(Request& request, Response& response, bool on_io_thread) const {
  if (request.path.empty()) return RedirectTo(request, response, "/");
  // Every handler reads the body whole, however the front delivered it.
  if (auto whole = systemapi::TakeWholeBody(request); !whole) {
    return DoJSONWrite(response, ErrorAnswer(whole.error().code, whole.error().message));
  }
  bool other_method = false;
  for (const auto& route : routes_) {
    auto found = route->matcher.Find("", request.path);
    if (!found) continue;
    if (!route->row.required_query.empty() && !request.HasQuery(route->row.required_query)) {
      continue;
    }
    bool method = false;
    for (const auto& allowed : route->row.methods) method = method || allowed == request.method;
    if (!method) {
      other_method = true;
      continue;
    }
    request.params.clear();
    for (auto& [name, value] : found->vars) request.params.push_back({name, value});
    if (!on_io_thread) return route->row.handler(request, response);
    if (route->row.io_handler) return route->row.io_handler(request, response);
    return AnswerOnWorker(request, response, [&handler = route->row.handler, &request,
                                              &response] { handler(request, response); });
  }
  if (other_method) return MethodNotAllowedHandler(response);
  listener::Handle404(request, response);
}

std::vector<std::string> ControlApi::Paths() const {
  std::vector<std::string> paths;
  for (const auto& route : routes_) paths.push_back(route->row.path);
  return paths;
}

}  // namespace orv::gatewaylib::controlapi
