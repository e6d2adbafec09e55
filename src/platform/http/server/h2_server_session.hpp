#pragma once
// Internal to platform/http: a TLS connection whose handshake agreed on "h2", served by an
// nghttp2 server session on its I/O thread. Each stream is a request for the server's handler,
// which it goes to as an HTTP/1.1 request does (served inline, prepared, or handed to a worker;
// 503 when the workers' queue is full); its answer goes back as the stream's answer: whole,
// completed later (Response::AnswerLater) or streamed (Response::StartStream), with the
// stream's flow control. A request body is read whole before the handler runs (413 beyond
// max_body_bytes). Websockets and other protocol switches are HTTP/1.1's: a handler that
// accepts one over HTTP/2 has its stream answered 505.
#include <memory>
#include <string>
#include <vector>

#include "platform/http/server/server_detail.hpp"

namespace orv::platform::http::detail {

// What the connection's TLS handshake told, for every request on it.
struct ConnectionFacts {
  std::string remote_addr;
  std::string server_name;
  std::vector<std::string> peer_certificates_der;
  std::string proxy_source;
};

void StartHttp2Session(Core& core, std::shared_ptr<EventLoop> loop,
                       RequestPreparation* preparation, TlsStream stream, ConnectionFacts facts);

}  // namespace orv::platform::http::detail
