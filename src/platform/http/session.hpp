#pragma once
// Internal to this folder: the session of one accepted HTTP connection, which reads its
// requests, hands them to the handler (on a worker or inline) and writes the answers, files
// and streams, until the connection closes or becomes a websocket.
#include "platform/http/deadlines.hpp"
#include "platform/http/server_detail.hpp"

namespace orv::platform::http::detail {

// `loop` is the one the stream was accepted into.
void StartHttpSession(Core& core, const std::shared_ptr<EventLoop>& loop, Deadlines& deadlines,
                      RequestPreparation* preparation, PlainStream stream);
void StartHttpSession(Core& core, const std::shared_ptr<EventLoop>& loop, Deadlines& deadlines,
                      RequestPreparation* preparation, TlsStream stream);

}  // namespace orv::platform::http::detail
