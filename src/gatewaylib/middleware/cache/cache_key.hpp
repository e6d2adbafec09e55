#pragma once
// The key of a cached answer: the API id, the caller (its key token through the key store's
// hashing rule, or its address by RealIP's rule for a keyless call), and the MD5 of the request
// (method, URL, the `cache_by_headers` part and, for a body sent with POST, PUT or PATCH, a
// MurmurHash3 digest of it or of the rule's regex match in it), in 32 lower-case hex digits.
// The cache store prefixes "cache-", which the control API's invalidation relies on.
#include <string>
#include <string_view>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::cache {

// Each `cache_by_headers` name, "-" and the request's first value of it, one after the other.
std::string getCacheKeyFromHeaders(const platform::http::Request& request,
                                   const apidef::APIDefinition& definition);

// The caller part of the key.
std::string CacheKeyName(const Exchange& x);

// API id + key name + hex digest; an error when the body cannot be read or the regex does not
// compile. Reads a streamed body whole (a caller on an I/O thread checks BodyReadWouldBlock).
Result<std::string> CreateCheckSum(Exchange& x, std::string_view key_name, const std::string& regex,
                                   std::string_view header_part);

}  // namespace orv::gatewaylib::middleware::cache
