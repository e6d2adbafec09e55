#pragma once
// A request body read whole by a step that needs it: a streamed body is read into the request
// and its stream dropped, so that the steps after it and the upstream get the same bytes and the
// upstream request is framed by them.
#include <cstddef>
#include <limits>
#include <string_view>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware {

// Whether reading the body would wait: a streamed body on the I/O thread. The step then answers
// WouldBlock and runs again on a worker.
inline bool BodyReadWouldBlock(const Exchange& x) {
  return !x.may_block && x.request.body_stream != nullptr;
}

// The whole body, read at most to `limit` bytes (past it: code 413); an error carries the
// stream's code.
Result<std::string_view> ReadWholeBody(platform::http::Request& request,
                                       std::size_t limit = std::numeric_limits<std::size_t>::max());

// The limit a body is read under: the version's global size limit when it has one.
std::size_t BodyReadLimit(const Exchange& x);

// Makes `body` the request's body.
void ReplaceBody(platform::http::Request& request, std::string body);

}  // namespace orv::gatewaylib::middleware
