#pragma once
// One call to an upstream with an API's transport settings (upstream_transport.hpp: TLS, client
// certificate, public-key pins, forward proxy, DNS cache), made and waited for. For callers on
// a worker thread, such as the GraphQL engine's data sources; never on an I/O thread, which it
// would hold for the whole call.
//
//   auto answer = CallUpstream({.method = "POST", .url = url, .body = body}, transport);
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/spec/api_spec.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message.hpp"

namespace orv::gatewaylib::proxy {

struct UpstreamCall {
  std::string method = "GET";
  std::string url;  // absolute, "http" or "https"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bounds the dial, the wait for the answer's head and the whole call.
  std::chrono::milliseconds timeout{30'000};
  // A longer answer fails the call.
  std::size_t max_answer_bytes = 16 << 20;
};

struct UpstreamCallAnswer {
  int status = 0;
  platform::http::Headers headers;
  std::string body;
};

// What the API's calls are sent with: its spec, the certificate manager for client
// certificates and pins (null: none), the cipher suites by registry code.
struct ApiTransport {
  std::shared_ptr<const spec::APISpec> spec;
  std::shared_ptr<certs::CertificateManager> certificates;
  std::vector<std::uint16_t> cipher_suites;
};

// Errors: kInvalidArgument for a URL that cannot be called, kTimeout when the time runs out,
// kUnavailable when the upstream cannot be reached (lookup, dial, TLS, proxy), kProtocol for
// an answer that cannot be read or is too long, kConnectionLost when the connection breaks.
Result<UpstreamCallAnswer> CallUpstream(const UpstreamCall& call, const ApiTransport& transport);

}  // namespace orv::gatewaylib::proxy
