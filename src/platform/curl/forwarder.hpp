#pragma once
// A single-host forwarder: sends an incoming request on to one target and hands the target's
// answer back to the caller as it came (buffered, not streamed).
//
//   auto sent = Forward(request, {.url = "http://gw:8080/" + api_id +
//   "/orv/oauth/authorize-client/",
//                                 .secret = config.secret},
//                       response);
//   if (!sent && sent.error().Is(kForwardBadUrl)) ... nothing was written: answer it yourself
//
// What is sent: the caller's method, query string and body, and its end-to-end headers without
// the caller's credentials ("Authorization", "Cookie" and any "X-Orv-Authorization"); the
// target's secret as the one "X-Orv-Authorization"; the caller's address appended to
// "X-Forwarded-For". The path is the target's own, exactly: the caller's path is dropped.
// What comes back: the target's status, its end-to-end headers and its body. A target that
// cannot be reached is answered 502 with an empty body.
#include <chrono>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::platform::curl {

// Error kinds of Forward.
inline constexpr ErrorKind kForwardBadUrl = ErrorKind::kInvalidArgument;   // nothing written
inline constexpr ErrorKind kForwardUnreachable = ErrorKind::kUnavailable;  // 502 written

struct ForwardTarget {
  // Absolute http(s) URL: scheme, host, port and the path to request. A query of its own is
  // sent before the caller's.
  std::string url;
  // Sent as the only "X-Orv-Authorization" header (none when empty).
  std::string secret;
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connect_timeout{10000};
};

// Forwards `incoming` to the target and writes the answer to `answer`. Errors: the target URL
// is unusable (kForwardBadUrl, `answer` untouched) or the target could not be reached
// (kForwardUnreachable or kTimeout, 502 already written), for the caller to log.
Status Forward(const http::Request& incoming, const ForwardTarget& target, http::Response& answer);

}  // namespace orv::platform::curl
