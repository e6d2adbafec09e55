#pragma once
// Protocol switches (websockets and the like) through the proxy: whether a request asks for
// one, and the reply when the upstream answers such a request without switching.
#include <optional>
#include <string>
#include <string_view>

#include "gatewaylib/config/config.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::proxy {

inline constexpr std::string_view kUpgradeRefusedMessage =
    "internal error: 101 switching protocols response with non-writable body";

// The protocol the request asks to switch to, when the gateway passes switches on
// (`http_server_options.enable_websockets`): its "Connection" header lists the token "upgrade"
// (in any case, among others or alone) and its "Upgrade" header is not empty. Otherwise none,
// and the request goes upstream as an ordinary one without those headers. An event stream is
// an ordinary streamed answer, never a switch.
std::optional<std::string> UpgradeAsked(const platform::http::Request& request,
                                        const config::Config& conf);

}  // namespace orv::gatewaylib::proxy
