#pragma once
// The session read of a management-API request, begun on the listener's I/O thread over a
// Redis connection of that thread's own (the commands of the requests read in one turn of its
// loop go out together), before the request is handed on. The session is still read from
// Redis for every request, exactly once: the session step takes up the value read ahead
// instead of reading again. A request whose route never blocks after that read is answered
// on the I/O thread itself, without a worker; any other goes to a worker as before.
//
//   options.prepare = access::SessionReadsAhead();   // ServerOptions of the listener
//
// Read ahead: requests with a token whose route reads the session (web::kReadsSession), while
// the session store is a single Redis node over plain TCP; everything else is handed on at
// once, as without it. Answered on the I/O thread: a route marked web::kNeverBlocks whose
// read succeeded; a failed read goes to a worker, where the session step answers it as it
// answers a failed read of its own.
#include <functional>
#include <memory>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/http/message.hpp"
#include "platform/http/server.hpp"

namespace orv::dashboard::access {

std::function<std::unique_ptr<platform::http::RequestPreparation>(boost::asio::io_context&)>
SessionReadsAhead();

// The stored text (or the error) read ahead for `token` on this request; null when nothing
// was read ahead for it, and the session step reads itself.
const Result<std::string_view>* ReadAheadFor(const platform::http::Request& request,
                                             std::string_view token);

}  // namespace orv::dashboard::access
