/*
 * Finds request paths with dot segments or repeated slashes and answers them with a redirect to
 * the clean form, escaped again because the path in the request is decoded. ClimbsAboveRoot is a
 * separate test for paths that will be joined under another path; it counts depth and builds no
 * string.
 */
#include "gatewaylib/request/clean_path.hpp"

#include "lib/percent/percent.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::request {

std::string CleanKeepingSlash(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted;
  if (path.front() != '/') {
    rooted.reserve(path.size() + 1);
    rooted.append("/").append(path);
  }
  // The view points into either the argument or `rooted`, so `rooted` has to live until the last
  // use of `from`.
  const std::string_view from = rooted.empty() ? path : std::string_view(rooted);
  std::string clean = platform::http::CleanPath(from);
  // "/a/b/../" cleans to "/a" and gets its slash back; the root already ends in one.
  if (from.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

bool NeedsCleaning(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Each "/" with what follows it: another "/", or a segment of "." or "..".
  const std::size_t size = path.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (path[i] != '/') continue;
    const std::size_t next = i + 1;
    if (next == size) break;
    if (path[next] == '/') return true;
    if (path[next] != '.') continue;
    // `after` is the position behind one or two dots: in "/../b" it is 3, a slash, so the path is
    // unclean; in "/..d" it is the "d", an ordinary name. When the path ends at the first dot, the
    // index falls back to that dot, which keeps the read in range.
    const std::size_t after = path[next + 1 < size ? next + 1 : next] == '.' ? next + 2 : next + 1;
    if (after >= size || path[after] == '/') return true;
  }
  return false;
}

bool RedirectUncleanPath(const platform::http::Request& request,
                         platform::http::Response& response) {
  if (!NeedsCleaning(request.path)) return false;
  const std::string clean = CleanKeepingSlash(request.path);
  if (clean == request.path) return false;  // a trailing "/" alone is not cleaned away
  std::string location = EscapedPath(clean);
  if (!request.raw_query.empty()) location.append("?").append(request.raw_query);
  response.Header().Set("Location", location);
  response.WriteHeader(301);
  return true;
}

bool ClimbsAboveRoot(std::string_view path) {
  if (path.find('.') == std::string_view::npos) return false;  // the usual path: one scan
  long depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      // "/a/../../b" counts 1, 0, -1 and stops here, whatever follows.
      if (--depth < 0) return true;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

std::string EscapedPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    // For the last segment `end` is npos, and substr cuts the oversized count to what is left.
    out.append(percent::PathSegmentEscape(path.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    out.push_back('/');
    start = end + 1;
  }
  return out;
}

}  // namespace orv::gatewaylib::request
