#pragma once
// Internal to platform/http: the bytes the upstream client writes for a request: its head (with
// the framing of the body actually sent), the CONNECT request to a forward proxy, and the end
// of a chunked body.
#include <optional>
#include <string>

#include "platform/http/message/chunk_frame.hpp"
#include "platform/http/message/message.hpp"
#include "platform/http/client/upstream_client.hpp"

namespace orv::platform::http::detail {

// Why the request cannot be written as given (a method or name that is no token, a control
// byte in the target or a header value that would end the line), or nullopt.
std::optional<std::string> RefusedRequest(const UpstreamRequest& request);
// "Host" as the request names its upstream: the port only when it is not the scheme's own.
std::string HostHeaderValue(const UpstreamRequest& request);
std::string RequestHead(const UpstreamRequest& request);
// RequestHead into `out`, replacing its text (and keeping its room). Returns whether the
// request's (first) Connection field asks for the connection to close, found on the way.
bool WriteRequestHead(std::string& out, const UpstreamRequest& request);
std::string ConnectRequest(const UpstreamRequest& request);
// The last chunk with the trailer fields (those that could not be written are left out).
std::string LastChunk(const Headers& trailers);

}  // namespace orv::platform::http::detail
