/*
 * Brings a request's body into one string, picks the limit for reading it, and swaps in a new
 * body.
 */
#include "gatewaylib/middleware/whole_body.hpp"

namespace orv::gatewaylib::middleware {

Result<std::string_view> ReadWholeBody(platform::http::Request& request, std::size_t limit) {
  if (request.body_stream) {
    auto whole = platform::http::ReadWholeBody(*request.body_stream, limit);
    if (!whole) return std::unexpected(whole.error());
    // The stream is dropped only after a complete read; a later call then returns the stored body.
    request.body = std::move(*whole);
    request.body_stream.reset();
  }
  return std::string_view(request.body);
}

std::size_t BodyReadLimit(const Exchange& x) {
  apispec::VersionChoice version = x.api.spec->Version(x.request, x.context);
  if (version.version && version.version->GlobalSizeLimit > 0) {
    return static_cast<std::size_t>(version.version->GlobalSizeLimit);
  }
  return std::numeric_limits<std::size_t>::max();
}

void ReplaceBody(platform::http::Request& request, std::string body) {
  request.body_stream.reset();
  // The length is taken before `body` is moved away, and an absent header is not added.
  if (request.headers.Has("Content-Length")) {
    request.headers.Set("Content-Length", std::to_string(body.size()));
  }
  request.body = std::move(body);
}

}  // namespace orv::gatewaylib::middleware
