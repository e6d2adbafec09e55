/*
 * Cuts an absolute URL into host and target, runs the request in-process and returns its status
 * and body. An error status is an ordinary answer here; the only error made here is for a scheme
 * other than http or https.
 */
#include "dashboard/graphql/api/self_call_transport.hpp"

#include "dashboard/web/in_process_dispatch.hpp"

namespace orv::dashboard::graphql::api {

namespace gql = platform::graphql;

Result<gql::HttpAnswer> SelfCallTransport::Send(const gql::HttpCall& call) const {
  std::string_view url = call.url;
  bool tls = url.starts_with("https://");
  if (!tls && !url.starts_with("http://")) {
    return std::unexpected(Error("unsupported address " + call.url, ErrorKind::kInvalidArgument));
  }
  url.remove_prefix(tls ? 8 : 7);
  std::size_t slash = url.find('/');
  std::string_view host = url.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? "/" : url.substr(slash);
  web::InProcessRequest request;
  request.method = call.method;
  request.target = std::string(target);
  request.tls = tls;
  request.headers.Set("Host", host);
  for (const auto& [name, value] : call.headers) {
    // A header whose value came out empty is left out instead of being sent blank.
    if (!value.empty()) request.headers.Set(name, value);
  }
  if (call.body) {
    request.body = *call.body;
    request.headers.Set("Content-Type", "application/json");
  }
  web::RecordedAnswer answer = web::DispatchInProcess(std::move(request));
  return gql::HttpAnswer{answer.status, std::move(answer.body)};
}

}  // namespace orv::dashboard::graphql::api
