#pragma once
// An HTTP/1.x answer held whole as text (one the gateway kept), read back into its parts with
// the upstream client's parser: its framing rules, its limits and its errors.
//
//   auto answer = ParseResponseText(text, false);   // status, reason, headers, body
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::platform::http {

struct ResponseText {
  int status = 0;
  std::string reason;
  Headers headers;  // owning their text
  std::string body;
};

// `head_request`: the answer is to a HEAD request (no body follows its head). An answer that
// is not whole, or not HTTP, is an error of kind kProtocol.
Result<ResponseText> ParseResponseText(std::string_view text, bool head_request);

}  // namespace orv::platform::http
