#include "gatewaylib/proxy/script_transport.hpp"

#include "gatewaylib/proxy/upstream_call.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::proxy {

jsvm::ScriptTransport ScriptTransportOf(std::shared_ptr<certs::CertificateManager> certificates) {
  return [certificates = std::move(certificates)](
             const jsvm::ScriptHost& host,
             const platform::curl::HttpRequest& request) -> Result<platform::curl::HttpResponse> {
    UpstreamCall call{.method = request.method,
                      .url = request.url,
                      .body = request.body,
                      .timeout = request.timeout,
                      .max_answer_bytes = platform::curl::kMaxResponseBody};
    for (const auto& [name, value] : request.headers) call.headers.Add(name, value);
    auto answer = CallUpstream(std::move(call), *host.config, host.spec ? &host.spec->def() : nullptr,
                               certificates.get());
    if (!answer) return std::unexpected(answer.error());
    platform::curl::HttpResponse response;
    response.status = answer->status;
    for (const auto& field : answer->headers.All()) {
      response.headers.emplace_back(std::string(field.name), std::string(field.value));
    }
    response.body = std::move(answer->body);
    return response;
  };
}

}  // namespace orv::gatewaylib::proxy
