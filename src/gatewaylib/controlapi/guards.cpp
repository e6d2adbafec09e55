/*
 * Each wrapper returns a handler that owns the next one and either calls it or answers the request
 * itself. They work on the same request object, so a path trimmed by StripSlashes is what the
 * later steps and the instrumentation see. The order of the steps is set by the caller that nests
 * them.
 */
#include "gatewaylib/controlapi/guards.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/request/real_ip.hpp"

namespace orv::gatewaylib::controlapi {

platform::http::Handler StripSlashes(platform::http::Handler next) {
  return [next = std::move(next)](platform::http::Request& request,
                                  platform::http::Response& response) {
    while (!request.path.empty() && request.path.back() == '/') request.path.pop_back();
    next(request, response);
  };
}

certs::PeerTls PeerOf(const platform::http::Request& request) {
  return certs::PeerTls{.tls = request.tls, .certificates_der = request.peer_certificates_der};
}

platform::http::Handler ControlAPICheckClientCertificate(
    std::string /*level*/, std::shared_ptr<certs::CertificateManager> manager,
    platform::http::Handler next, PeerReader peer) {
  return [manager = std::move(manager), next = std::move(next), peer = std::move(peer)](
             platform::http::Request& request, platform::http::Response& response) {
    auto conf = config::Global();
    if (conf->Security.ControlAPIUseMutualTLS) {
      // Without a certificate manager nothing can be checked, so the request is refused and not
      // let through. The peer is read just when mutual TLS is on.
      Status checked = manager ? manager->ValidateRequestCertificate(
                                     conf->Security.Certificates.ControlAPI, peer(request))
                               : Fail("Client TLS certificate is required");
      if (!checked) return DoJSONWrite(response, ErrorAnswer(403, checked.error().message));
    }
    next(request, response);
  };
}

// The job is created before the handler runs but reports after it returns, so events the handler
// emits itself come first.
platform::http::Handler InstrumentationMW(platform::http::Handler next) {
  return [next = std::move(next)](platform::http::Request& request,
                                  platform::http::Response& response) {
    auto job = Instrumentation().NewJob("SystemAPICall");
    next(request, response);
    // With no sink to receive them, the values below are not worth building.
    if (!Instrumentation().HasSinks()) return;
    std::string from_ip = request::RealIP(request);
    std::string_view length = request.headers.Get("Content-Length");
    // A request without a Content-Length header is reported with size "-1", which keeps it apart
    // from an empty body sent with "0".
    std::string size = length.empty() ? "-1" : std::string(length);
    const instrument::KeyValue kvs[] = {{"from_ip", from_ip},
                                        {"method", request.method},
                                        {"endpoint", request.path},
                                        {"raw_url", request.target},
                                        {"size", size}};
    job.Event("called", kvs);
    job.Complete(instrument::CompletionStatus::Success);
  };
}

}  // namespace orv::gatewaylib::controlapi
