#pragma once
// Header names, query strings and paths in the forms the gateway passes on and compares.
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::request {

// "content-type" -> "Content-Type": the first letter and each letter after "-" upper-cased,
// the rest lower-cased. A name holding a blank or a character not allowed in a header name is
// returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// "a=1&b=x+y": keys in byte order, each key's values in the order given, both escaped for a
// query (a blank as "+").
std::string EncodeQuery(const platform::http::Values& values);

// The path of a request target as sent (still escaped), "/" when the target has none; of an
// absolute-form target, the path after its authority.
std::string_view RawPath(std::string_view target);

}  // namespace orv::gatewaylib::request
