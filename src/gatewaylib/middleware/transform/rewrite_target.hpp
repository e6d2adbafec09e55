#pragma once
// A URL-rewrite target read as a URL: its scheme and host when it names them, and the rest
// (path, query). A target without "scheme://" is a path (and query) on the request's own host.
#include <optional>
#include <string>
#include <string_view>

namespace orv::gatewaylib::middleware::transform {

struct RewriteTargetParts {
  std::string scheme;  // lower case; empty for a path
  std::string host;    // with its port; empty for a path
  std::string rest;    // the path (escaped) and query, "/" when it has none
};

// Nullopt for a text no URL parser takes: control characters or blanks, a bad "%" escape, an
// empty host after "scheme://".
std::optional<RewriteTargetParts> ParseRewriteTarget(std::string_view text);

}  // namespace orv::gatewaylib::middleware::transform
