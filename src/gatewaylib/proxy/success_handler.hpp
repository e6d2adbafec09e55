#pragma once
// The preparation of a request that goes upstream: the version segment and the listen path
// removed when the API asks for it, the version header on the reply, then the director.
#include "gatewaylib/proxy/api_runtime.hpp"

namespace orv::gatewaylib::proxy {

// `path` without the version segment that follows the listen path ("/api/v1/users" with the
// version v1 gives "/api/users"); unchanged when that segment is not the version.
std::string StripVersionSegment(std::string_view path, std::string_view listen_path,
                                std::string_view version);

// Applies the version and listen-path strips to the request itself, sets the version header
// and gives the request as directed upstream. `director` is set to the director that directed
// it: null when the API has none for this request (then nothing directed it). The request's
// headers are built in `room` (cleared headers whose storage is reused).
OutgoingRequest PrepareUpstreamRequest(middleware::Exchange& x, const ApiRuntime& api,
                                       const Director*& director,
                                       platform::http::Headers room = {});

}  // namespace orv::gatewaylib::proxy
