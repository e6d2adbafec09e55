#pragma once
// Internal to platform/http: the head of an answer as it goes on the wire, written straight
// into the connection's output buffer. The handler's headers keep their order; the server's
// own ones follow: Date (unless the handler set one), Content-Type (when asked for and the
// handler set none), Transfer-Encoding for a chunked body, Connection as keep-alive requires,
// and Content-Length. A handler's own Content-Length, Transfer-Encoding (for a chunked body)
// and Connection are replaced by the server's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::platform::http::detail {

struct AnswerHead {
  int version = 11;  // 10 or 11
  int status = 200;
  bool keep_alive = true;
  std::optional<std::uint64_t> content_length;  // none: no Content-Length at all
  std::string_view content_type;                // added when set and the handler set none
  bool chunked = false;
  std::string_view date;  // the current date, written unless the handler set one
};

// The length a HEAD request's answer announces when the handler wrote no body: the handler's
// own Content-Length (the length the same GET would have had). None without one (the same GET
// may have been chunked): the answer then announces no length at all.
std::optional<std::uint64_t> HeadAnswerLength(const Headers& headers);

// Appends the head, ending with the blank line, to `out`.
void AppendAnswerHead(std::string& out, const AnswerHead& head, const Headers& headers);

}  // namespace orv::platform::http::detail
