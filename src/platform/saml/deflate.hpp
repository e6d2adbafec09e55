#pragma once
// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper), as the HTTP-Redirect binding carries
// messages.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::saml {

std::string DeflateRaw(std::string_view data);
// Fails beyond `max_size` bytes of output, so a small message cannot expand without bound.
Result<std::string> InflateRaw(std::string_view data, std::size_t max_size);

}  // namespace orv::platform::saml
