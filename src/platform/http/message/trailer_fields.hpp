#pragma once
// Fields a chunked body's trailer section may not carry on: a trailer arrives after the head
// has been acted on, so one that frames the message, routes it, carries credentials or
// changes how the request is handled would be read by some receivers as if it had been in the
// head. Such trailers are dropped; the others stay trailers.
//
//   if (!IsForbiddenTrailer(name)) trailers.Add(name, value);
#include <string_view>

namespace orv::platform::http {

// True for a field name (any case) that no trailer may carry.
bool IsForbiddenTrailer(std::string_view name);

}  // namespace orv::platform::http
