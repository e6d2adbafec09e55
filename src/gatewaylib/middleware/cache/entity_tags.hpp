#pragma once
// If-None-Match against a kept answer's ETag, tag by tag (RFC 9110 13.1.2: weak comparison,
// "*" matches any), never as text within text.
#include <string_view>

namespace orv::gatewaylib::middleware::cache {

// Whether `if_none_match` (a list of entity tags, or "*") names `etag`; false when either is
// empty.
bool NoneMatchHits(std::string_view if_none_match, std::string_view etag);

}  // namespace orv::gatewaylib::middleware::cache
