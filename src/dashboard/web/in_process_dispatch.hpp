#pragma once
// Calls into the server's own routes without the network: a request built from its method,
// target and headers is served on the calling thread through the latest route build, the
// whole chain included (guards, permissions, CSRF, audit), and its answer is recorded. The
// caller never waits for a worker slot, so a handler running on a worker may dispatch.
//
//   InProcessRequest call{"GET", "/api/apis?p=1"};
//   call.headers.Set("Host", "localhost:3000");
//   call.headers.Set("Authorization", key);
//   RecordedAnswer answer = DispatchInProcess(std::move(call));
#include <memory>
#include <string>

#include "platform/http/message/message.hpp"

namespace orv::dashboard::web {

class Routes;

struct InProcessRequest {
  std::string method;
  std::string target;  // path and query, as on a request line
  platform::http::Headers headers;
  std::string body;
  bool tls = false;  // served as if it came over TLS
  // The build to serve through (one a caller already holds, so that its nested calls reach
  // the routes it was served with); null: the latest build.
  std::shared_ptr<const Routes> routes;
};

struct RecordedAnswer {
  int status = 0;
  platform::http::Headers headers;
  std::string body;
};

// The peer address the routes see for a dispatched request: the loopback interface, as for a
// call the server makes to itself.
inline constexpr std::string_view kInProcessPeer = "127.0.0.1:0";

// 503 with no body while no routes are built.
RecordedAnswer DispatchInProcess(InProcessRequest request);

}  // namespace orv::dashboard::web
