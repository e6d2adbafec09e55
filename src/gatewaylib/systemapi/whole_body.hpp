#pragma once
// The gateway's own endpoints (the control API's, an OAuth API's) decode the request body
// whole: it is bounded, and a body the front streamed is read in full first, wherever they are
// mounted.
//
//   if (auto whole = TakeWholeBody(request); !whole) ... whole.error().code (413, 400) ...;
#include <cstddef>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::systemapi {

// The most bytes of such a request's body (as the management server bounds its own).
inline constexpr std::size_t kMaxControlBodyBytes = std::size_t{16} << 20;

// True when the request's Content-Length announces more than kMaxControlBodyBytes: such a body
// is refused before a byte of it is read (the front hands such a request over unread).
bool AnnouncesBodyPastBound(const platform::http::Request& request);

// Leaves the whole body in request.body (request.body_stream read and let go). A body over
// kMaxControlBodyBytes (or announced so): error code 413, message "Request body too large"; one
// that breaks off:
// code 400, message "Request malformed".
Status TakeWholeBody(platform::http::Request& request);

}  // namespace orv::gatewaylib::systemapi
