#include "platform/http/message/trailer_fields.hpp"

#include <array>

#include "platform/http/message/message.hpp"

namespace orv::platform::http {
namespace {

// Framing, routing, request modifiers, credentials and the body's own processing.
constexpr std::array<std::string_view, 24> kForbidden = {
    "Authorization",
    "Cache-Control",
    "Connection",
    "Content-Encoding",
    "Content-Length",
    "Content-Range",
    "Content-Type",
    "Cookie",
    "Expect",
    "Host",
    "If-Match",
    "If-Modified-Since",
    "If-None-Match",
    "If-Range",
    "If-Unmodified-Since",
    "Keep-Alive",
    "Max-Forwards",
    "Pragma",
    "Range",
    "Set-Cookie",
    "TE",
    "Trailer",
    "Transfer-Encoding",
    "Upgrade",
};

}  // namespace

bool IsForbiddenTrailer(std::string_view name) {
  // Every "Proxy-" field speaks to a proxy's connection or credentials.
  if (name.size() >= 6 && EqualsIgnoreCase(name.substr(0, 6), "Proxy-")) return true;
  for (const std::string_view forbidden : kForbidden) {
    if (EqualsIgnoreCase(name, forbidden)) return true;
  }
  return false;
}

}  // namespace orv::platform::http
