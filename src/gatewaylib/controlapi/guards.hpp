#pragma once
// The steps every control-API request passes before its route: trailing slashes trimmed, the
// secret checked, the client certificate checked (with mutual TLS on), the call instrumented.
#include <functional>
#include <memory>
#include <string>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/systemapi/owner_guard.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

using systemapi::kAdminAuthHeader;
using systemapi::kInvalidSecretMessage;

// Removes every trailing "/" from the path ("/" becomes the empty path).
platform::http::Handler StripSlashes(platform::http::Handler next);

// The administrative secret check the control API shares with the OAuth endpoints.
using systemapi::CheckIsAPIOwner;

// The certificates a request came with: the client's, as the TLS front collected them (the
// front asks for one when mutual TLS is on for the control API).
certs::PeerTls PeerOf(const platform::http::Request& request);
using PeerReader = std::function<certs::PeerTls(const platform::http::Request&)>;

// With security.control_api_use_mutual_tls on (read per request), the request must come over
// TLS with a client certificate listed in security.certificates.control_api (stored without
// a private key); 403 with the check's text otherwise. `level` is not used.
platform::http::Handler ControlAPICheckClientCertificate(
    std::string level, std::shared_ptr<certs::CertificateManager> manager,
    platform::http::Handler next, PeerReader peer = PeerOf);

// A "SystemAPICall" job per request: the "called" event with "from_ip", "method", "endpoint",
// "raw_url" and "size", then its completion.
platform::http::Handler InstrumentationMW(platform::http::Handler next);

}  // namespace orv::gatewaylib::controlapi
