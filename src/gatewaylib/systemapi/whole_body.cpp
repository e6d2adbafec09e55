#include "gatewaylib/systemapi/whole_body.hpp"

namespace orv::gatewaylib::systemapi {
namespace {

Status TooLarge() {
  return std::unexpected(Error("Request body too large", ErrorKind::kInvalidArgument, 413));
}

}  // namespace

Status TakeWholeBody(platform::http::Request& request) {
  if (request.body.size() > kMaxControlBodyBytes) return TooLarge();
  if (!request.body_stream) return Ok();
  auto stream = std::move(request.body_stream);
  request.body_stream.reset();
  auto whole = platform::http::ReadWholeBody(*stream, kMaxControlBodyBytes);
  if (!whole) {
    if (whole.error().code == 413) return TooLarge();
    return std::unexpected(Error("Request malformed", ErrorKind::kInvalidArgument, 400));
  }
  if (whole->size() > kMaxControlBodyBytes) return TooLarge();
  request.body = std::move(*whole);
  return Ok();
}

}  // namespace orv::gatewaylib::systemapi
