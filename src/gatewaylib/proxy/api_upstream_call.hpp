#pragma once
// One HTTP call sent as an API's forwarded requests are (upstream_transport.hpp: its TLS
// settings, the client certificate and public-key pins for the dialled host, its forward
// proxy; without one the proxy the process environment names), from a thread that may wait
// for it: the call goes out on the proxy's own upstream
// loops and is waited for, the whole exchange within its time limit. Scripts of the API make
// their HTTP calls through it.
//
//   auto answer = CallWithApiTransport({.method = "GET", .url = url, .limit = 5s}, conf, &def,
//                                      certificates.get());
#include <chrono>
#include <string>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/config/config.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message.hpp"

namespace orv::gatewaylib::proxy {

struct UpstreamCall {
  std::string method = "GET";
  std::string url;  // absolute, http or https
  platform::http::Headers headers;
  std::string body;
  std::chrono::milliseconds limit{30'000};  // the whole exchange
};

struct UpstreamCallAnswer {
  int status = 0;
  platform::http::Headers headers;
  std::string body;
};

// Any status is an answer. Errors: a URL that is not absolute http or https, an upstream
// failure (its message; kTimeout past the limit), an answer body longer than the outgoing
// calls' limit (64 MiB). `def` null: the gateway's settings alone; `certificates` null: no
// client certificate and no pins.
Result<UpstreamCallAnswer> CallWithApiTransport(UpstreamCall call, const config::Config& conf,
                                                const apidef::APIDefinition* def,
                                                certs::CertificateManager* certificates);

}  // namespace orv::gatewaylib::proxy
