#pragma once
// The transport of scripts' HTTP calls (`OrvMakeHttpRequest`): each call is sent with the
// transport settings of the script VM's API, as the API's forwarded requests are
// (upstream_call.hpp), the client certificates and pins read from `certificates`.
//
//   jsvm::SetScriptTransport(ScriptTransportOf(certificates));   // at the node's start
#include <memory>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/jsvm/scriptapi/script_http.hpp"

namespace orv::gatewaylib::proxy {

jsvm::ScriptTransport ScriptTransportOf(std::shared_ptr<certs::CertificateManager> certificates);

}  // namespace orv::gatewaylib::proxy
