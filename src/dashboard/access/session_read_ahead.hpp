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
// once, as without it. Answered on the I/O thread: a request whose route has a check
// (web::IoThreadCheck, see web::Registry) that says yes, asked once the read succeeded and
// the session decoded, for a user outside any group (the session step reads a group from the
// store). A failed read goes to a worker, where the session step answers it as it answers a
// failed read of its own; so does every request the check turns down.
//
// The same preparation reads the portal generation ahead for portal pages that may be
// answered on the I/O thread (portal_read_ahead.hpp), over the same connection.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "dashboard/access/decoded_sessions.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"
#include "platform/http/server/server.hpp"

namespace orv::dashboard::access {

std::function<std::unique_ptr<platform::http::RequestPreparation>(boost::asio::io_context&)>
SessionReadsAhead();

// The caller's token as FindAuthToken found it when the session was read ahead for this
// request (seen in what was prepared, while the request lasts); empty when nothing was.
std::string_view TokenReadAhead(const platform::http::Request& request);

// The session (or the error) read ahead for `token` on this request, handed over to the
// caller (asked again, it is decoded again from the value read); nullopt when nothing was read
// ahead for it, and the session step reads itself.
std::optional<Result<SharedSession>> SessionReadAheadFor(const platform::http::Request& request,
                                                         std::string_view token);

// What the route's check held for the request it let answer on the I/O thread; null when
// none did.
const platform::http::Prepared* HeldForAnswer(const platform::http::Request& request);

}  // namespace orv::dashboard::access
