#pragma once
// Internal to platform/http: header fields between the form HTTP/1.1 gives them and HTTP/2's.
#include <string>
#include <string_view>

namespace orv::platform::http::detail {

// Whether a request field stays behind when the request goes out over HTTP/2: the fields of
// an HTTP/1.1 connection ("Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding",
// "Upgrade", and "TE" unless it is "trailers"), "Host" (sent as ":authority") and
// "Content-Length" (the client states the length of the body it actually sends). An HTTP/2
// server refuses a request that carries the connection's fields.
bool StaysOffHttp2(std::string_view name, std::string_view value);

// A field name in lower case, as HTTP/2 sends it, written into `out` (replacing its text).
void LowerFieldName(std::string_view name, std::string& out);

// A field name spelled as HTTP/1.1 answers spell it ("content-type" -> "Content-Type"),
// written into `out` (replacing its text), so an answer that came over HTTP/2 is relayed with
// the names an HTTP/1.1 upstream would have given.
void CanonicalFieldName(std::string_view name, std::string& out);

}  // namespace orv::platform::http::detail
