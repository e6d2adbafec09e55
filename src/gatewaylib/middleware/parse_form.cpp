/*
 * Reads a streamed form into the request before parsing it, so that later steps still find the raw
 * bytes.
 */
#include "gatewaylib/middleware/parse_form.hpp"

namespace orv::gatewaylib::middleware {
namespace {

bool IsUrlEncodedForm(std::string_view content_type) {
  // Without a semicolon find gives npos and substr keeps the whole value.
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && content_type.back() == ' ') content_type.remove_suffix(1);
  return platform::http::EqualsIgnoreCase(content_type, "application/x-www-form-urlencoded");
}

}  // namespace

bool FormBodyPending(const platform::http::Request& request) {
  return request.body_stream && IsUrlEncodedForm(request.headers.Get("Content-Type"));
}

Status parseForm(platform::http::Request& request) {
  if (FormBodyPending(request)) {
    auto whole = platform::http::ReadWholeBody(*request.body_stream);
    if (!whole) return std::unexpected(whole.error());
    request.body = std::move(*whole);
    // With the stream gone FormBodyPending turns false, so a second call does not read again.
    request.body_stream.reset();
  }
  request.PostForm();
  return Ok();
}

}  // namespace orv::gatewaylib::middleware
