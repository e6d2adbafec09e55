/*
 * Serves a hand-built request through the routes and copies the response into a plain record.
 * Serve runs on the calling thread, so the answer is read as soon as it returns.
 */
#include "dashboard/web/in_process_dispatch.hpp"

#include "dashboard/web/routes.hpp"
#include "platform/http/message/url.hpp"

namespace orv::dashboard::web {

namespace http = platform::http;

RecordedAnswer DispatchInProcess(InProcessRequest call) {
  RecordedAnswer answer;
  // The build is held for the whole call: a route-table rebuild meanwhile does not free it.
  std::shared_ptr<const Routes> routes = call.routes ? std::move(call.routes) : DashRouter();
  if (!routes) {
    answer.status = 503;
    return answer;
  }
  http::Request request;
  request.method = std::move(call.method);
  request.target = std::move(call.target);
  // Fills path and query from the target, so the target must be set first.
  http::SplitTarget(request.target, request.path, request.raw_query);
  request.headers = std::move(call.headers);
  request.body = std::move(call.body);
  request.remote_addr = std::string(kInProcessPeer);
  request.tls = call.tls;
  http::Response response;
  routes->Serve(request, response);
  answer.status = response.Status();
  answer.headers = response.SentHeaders();
  // The body may be held in several pieces; they are joined in order.
  for (std::string_view part : response.BodyParts()) answer.body.append(part);
  return answer;
}

}  // namespace orv::dashboard::web
