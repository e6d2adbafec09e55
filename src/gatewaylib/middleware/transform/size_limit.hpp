#pragma once
// The request size limit: a request whose declared size is above the version's global limit,
// or above the limit of a size-limit path rule it matches, is refused before its body is read.
// The size is the Content-Length field: a request that reaches a limit without one is refused,
// and the front refuses a body framed otherwise than its Content-Length says, so no body read
// later can be longer than the size checked here.
#include <cstdint>
#include <optional>
#include <string_view>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::transform {

// A Content-Length text read as a signed 64-bit integer, its base told by its prefix: "0x" or
// "0X" hexadecimal, any other leading "0" octal, else decimal; an optional sign first.
std::optional<std::int64_t> ParseSizeText(std::string_view text);

// Outcome::Next() when the request's size is within `limit`, else the refusal.
Outcome CheckRequestLimit(const platform::http::Request& request, std::int64_t limit);

class RequestSizeLimitMiddleware : public Middleware {
 public:
  std::string Name() const override { return "RequestSizeLimitMiddleware"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::transform
