/*
 * Turns a request body, whether already held or still streamed, into one bounded whole in
 * request.body. The cheap checks come first: the size held, then the announced length, and only
 * then is the stream read.
 */
#include "gatewaylib/systemapi/whole_body.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace orv::gatewaylib::systemapi {
namespace {

Status TooLarge() {
  return std::unexpected(Error("Request body too large", ErrorKind::kInvalidArgument, 413));
}

}  // namespace

bool AnnouncesBodyPastBound(const platform::http::Request& request) {
  const std::string_view length = request.headers.Get("Content-Length");
  std::uint64_t announced = 0;
  // A missing, malformed or overflowing length gives false and leaves the bound to the read
  // itself. The bound is 16777216 bytes: an announced 16777216 passes, 16777217 does not.
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), announced);
  return error == std::errc() && end == length.data() + length.size() &&
         announced > kMaxControlBodyBytes;
}

Status TakeWholeBody(platform::http::Request& request) {
  if (request.body.size() > kMaxControlBodyBytes) return TooLarge();
  if (request.body_stream && AnnouncesBodyPastBound(request)) return TooLarge();
  if (!request.body_stream) return Ok();
  // Taken out of the request first, so the stream is let go on every path below, failures
  // included.
  auto stream = std::move(request.body_stream);
  request.body_stream.reset();
  auto whole = platform::http::ReadWholeBody(*stream, kMaxControlBodyBytes);
  if (!whole) {
    // Only the size error keeps its meaning; any other read failure is answered as a malformed
    // request.
    if (whole.error().code == 413) return TooLarge();
    return std::unexpected(Error("Request malformed", ErrorKind::kInvalidArgument, 400));
  }
  if (whole->size() > kMaxControlBodyBytes) return TooLarge();
  request.body = std::move(*whole);
  return Ok();
}

}  // namespace orv::gatewaylib::systemapi
