#pragma once
// A small GraphQL playground: a page that posts a query, its variables and operation name to
// an endpoint with the browser's cookies, and shows the answer; with its style sheet, script
// and two images. The files are built in; the page names the endpoint it talks to.
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::graphql {

struct PlaygroundFile {
  std::string path;          // "/playground", "/playground/playground.css", ...
  std::string content_type;  // "text/html", "text/css", "text/javascript", "image/png"
  std::string body;
};

// The page at `prefix` + `path` and its four files below it. `endpoint` (the query and
// subscription address) must be an absolute http or https URL, or a path on the page's own
// host; it is written into the page escaped for an HTML attribute.
Result<std::vector<PlaygroundFile>> PlaygroundFiles(std::string_view prefix, std::string_view path,
                                                    std::string_view endpoint);

}  // namespace orv::platform::graphql
