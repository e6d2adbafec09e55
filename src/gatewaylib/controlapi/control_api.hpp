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
  // The same on the I/O thread that read the request, waiting for nothing; unset for a row
  // served on a worker only.
  platform::http::Handler io_handler = {};
};

class ControlApi {
 public:
  // loadControlAPIEndpoints: the rows for this node (the rows 3 to 17 of the table are left
  // out on an RPC node) behind the pipeline, with the secret of `conf`.
  static std::shared_ptr<const ControlApi> Load(const config::Config& conf, NodeServices services);

  // On a worker, or on the I/O thread that read the request: there the key read and the key
  // creation are served where they are (their Redis commands on the thread's pipelined
  // connection, keys_io_thread.hpp) while the key store allows it, and every other request
  // goes to a worker first.
  void Serve(platform::http::Request& request, platform::http::Response& response) const;
  // The route table's paths in order (for the listing of a node's routes).
  std::vector<std::string> Paths() const;

 private:
  struct Route;
  // Whether the request is one ControlApi serves on its I/O thread now.
  bool ServesOnIoThread(const platform::http::Request& request) const;
  void ServeHere(platform::http::Request& request, platform::http::Response& response,
                 bool on_io_thread) const;
  void Dispatch(platform::http::Request& request, platform::http::Response& response,
                bool on_io_thread) const;

  std::shared_ptr<const NodeServices> services_;
  std::vector<std::shared_ptr<Route>> routes_;
  bool creates_keys_ = false;  // "/keys/create" is mounted (not on an RPC node)
  platform::http::Handler pipeline_;
  platform::http::Handler io_pipeline_;  // the same, dispatching to the rows' I/O handlers
};

// True when the path names the control API.
inline bool IsControlPath(std::string_view path) { return path.starts_with(kControlPrefix); }

}  // namespace orv::gatewaylib::controlapi
