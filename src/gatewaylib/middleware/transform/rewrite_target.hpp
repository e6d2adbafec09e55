#pragma once
// A URL-rewrite target read as a URL: its scheme and host when it names them. A target without
// "scheme://" is a path (and query) on the request's own host.
#include <optional>
#include <string_view>

namespace orv::gatewaylib::middleware::transform {

// Views into the text read.
struct RewriteTargetParts {
  std::string_view scheme;  // as written (compare it ignoring case); empty for a path
  std::string_view host;    // with its port; empty for a path
};

// Nullopt for a text no URL parser takes: control characters or blanks, a bad "%" escape, an
// empty host after "scheme://".
std::optional<RewriteTargetParts> ParseRewriteTarget(std::string_view text);

}  // namespace orv::gatewaylib::middleware::transform
