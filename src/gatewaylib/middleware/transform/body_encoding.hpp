#pragma once
// Bodies as a Content-Encoding names them: "gzip" (RFC 1952) and "deflate" (raw DEFLATE,
// RFC 1951, no zlib wrapper, as the upstreams this gateway speaks to send it). Any other name
// is the identity.
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::middleware::transform {

// Whether `encoding` is one this file decodes and encodes ("gzip" or "deflate").
bool KnownBodyEncoding(std::string_view encoding);

// The body decoded; an error for bytes that are not of the encoding, or that would expand past
// `max_size`. An unknown encoding gives the body as it is.
Result<std::string> DecodeBody(std::string_view body, std::string_view encoding,
                               std::size_t max_size);

// The body encoded: gzip at the default level, deflate at the fastest (level 1); an unknown
// encoding gives it as it is.
std::string EncodeBody(std::string_view body, std::string_view encoding);

}  // namespace orv::gatewaylib::middleware::transform
