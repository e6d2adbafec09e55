#pragma once
// Internal to platform/http: the session of one accepted HTTP connection, which reads its
// requests, hands them to the handler (on a worker or inline) and writes the answers, files
// and streams, until the connection closes or becomes a websocket.
#include "platform/http/server/deadlines.hpp"
#include "platform/http/server/server_detail.hpp"

namespace orv::platform::http::detail {

// `loop` is the one the stream was accepted into; `proxy_source` the client a PROXY protocol
// header named (Request::proxy_source); `admitted` its place in the server's count (null: not
// counted).
void StartHttpSession(Core& core, const std::shared_ptr<EventLoop>& loop, Deadlines& deadlines,
                      RequestPreparation* preparation, PlainStream stream,
                      std::string proxy_source = {},
                      std::shared_ptr<ConnectionTally::Admission> admitted = {});
void StartHttpSession(Core& core, const std::shared_ptr<EventLoop>& loop, Deadlines& deadlines,
                      RequestPreparation* preparation, TlsStream stream,
                      std::string proxy_source = {},
                      std::shared_ptr<ConnectionTally::Admission> admitted = {});

// Takes the PROXY protocol header off a connection just accepted, then hands it on with the
// client the header names (empty when it names none); a connection without a valid header
// within `limit` is closed.
void ReadProxyHeader(PlainStream stream, std::chrono::seconds limit,
                     std::function<void(PlainStream, std::string source)> then);

}  // namespace orv::platform::http::detail
