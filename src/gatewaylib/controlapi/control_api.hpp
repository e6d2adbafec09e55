#pragma once
// The control API as one handler for every request whose path begins with "/orv/":
//
//   auto api = ControlApi::Load(conf, services);   // at every load of the node's APIs
//   if (path.starts_with("/orv/")) api->Serve(request, response);
//
// A request passes the path check (an unclean path gets 301 to its clean form), the prefix
// cut, StripSlashes, the secret, the client certificate and the instrumentation, then the
// route table: the first row whose path, query rule and method match handles it; a path that
// matched only with other methods gets 405, anything else the front's plain 404.
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/controlapi/services.hpp"
#include "gatewaylib/mux/router.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

inline constexpr std::string_view kControlPrefix = "/orv/";

struct RouteRow {
  std::string path;
  std::vector<std::string> methods;
  std::string required_query;  // a parameter that must be present, empty for none
  platform::http::Handler handler;
};

class ControlApi {
 public:
  // loadControlAPIEndpoints: the rows for this node (the rows 3 to 17 of the table are left
  // out on an RPC node) behind the pipeline, with the secret of `conf`.
  static std::shared_ptr<const ControlApi> Load(const config::Config& conf, NodeServices services);

  void Serve(platform::http::Request& request, platform::http::Response& response) const;
  // The route table's paths in order (for the listing of a node's routes).
  std::vector<std::string> Paths() const;

 private:
  struct Route;
  void Dispatch(platform::http::Request& request, platform::http::Response& response) const;

  std::shared_ptr<const NodeServices> services_;
  std::vector<std::shared_ptr<Route>> routes_;
  platform::http::Handler pipeline_;
};

// True when the path names the control API.
inline bool IsControlPath(std::string_view path) { return path.starts_with(kControlPrefix); }

}  // namespace orv::gatewaylib::controlapi
