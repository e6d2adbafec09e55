#pragma once
// One call to an upstream with an API's transport settings (upstream_transport.hpp: TLS, the
// client certificate and public-key pins for the dialled host, the API's forward proxy, else
// the proxy the process environment names, the node's DNS cache), made on the proxy's own
// upstream loops and waited for, the whole exchange within its time limit. For callers on a
// thread that may wait: the GraphQL engine's data sources, scripts' HTTP calls; never on an I/O
// thread, which it would hold for the whole call.
//
//   auto answer = CallUpstream({.method = "POST", .url = url, .body = body}, transport);
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::proxy {

struct UpstreamCall {
  std::string method = "GET";
  std::string url;  // absolute, "http" or "https"
  platform::http::Headers headers;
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

// What an API's calls are sent with: its spec, the certificate manager for client
// certificates and pins (null: none), the cipher suites by registry code.
struct ApiTransport {
  std::shared_ptr<const apispec::APISpec> spec;
  std::shared_ptr<certs::CertificateManager> certificates;
  std::vector<std::uint16_t> cipher_suites;
};

// Any status is an answer. Errors: kInvalidArgument for a URL that cannot be called (not
// absolute http or https) or a field that cannot be sent, kTimeout when the time runs out,
// kUnavailable when the upstream cannot be reached (lookup, dial, TLS, proxy), kProtocol for
// an answer that cannot be read or is too long, kConnectionLost when the connection breaks.
Result<UpstreamCallAnswer> CallUpstream(UpstreamCall call, const ApiTransport& transport);
// The same for a call of `def`'s (null: one that belongs to no API, sent with the gateway's
// settings alone); `certificates` null: no client certificate and no pins.
Result<UpstreamCallAnswer> CallUpstream(UpstreamCall call, const config::Config& conf,
                                        const apidef::APIDefinition* def,
                                        certs::CertificateManager* certificates);

}  // namespace orv::gatewaylib::proxy
