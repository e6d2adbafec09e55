/*
 * Splits request targets, decodes query text and brings paths into one canonical spelling.
 * SplitTarget cuts at the first "?", decodes the path and leaves the query raw; ParseQuery groups
 * the decoded pairs ForEachQueryPair hands it. Cleaning is a separate step that does no decoding,
 * so "%2e" is ordinary text to it. No state is shared: results go into strings the caller owns.
 */
#include "platform/http/message/url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "lib/percent/percent.hpp"

namespace orv::platform::http {

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must be there: for "%4", 0 + 2 >= 2 refuses the text before the reads
      // below could pass its end.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = percent::HexValue(text[i + 1]);
      int lo = percent::HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace detail {

// The result views either `text` or `room`, so both must outlive it, and reusing `room` for
// another decode invalidates an earlier result.
std::optional<std::string_view> DecodedQueryText(std::string_view text, std::string& room) {
  if (std::ranges::none_of(text, [](char c) { return c == '%' || c == '+'; })) return text;
  auto decoded = PercentDecode(text, true);
  if (!decoded) return std::nullopt;
  room = std::move(*decoded);
  return std::string_view(room);
}

}  // namespace detail

Values ParseQuery(std::string_view query) {
  Values out;
  ForEachQueryPair(query, [&](std::string_view key, std::string_view value) {
    // The views end with this call, so both are copied; a repeated key appends to its list.
    out[std::string(key)].emplace_back(value);
  });
  return out;
}

std::string_view TargetRawPath(std::string_view target) {
  std::string_view raw_path = target.substr(0, target.find('?'));
  // An absolute-form target ("http://host/path") carries its path after the authority; the
  // usual origin form is told at its first byte.
  if (raw_path.empty() || raw_path.front() == '/') return raw_path;
  if (raw_path.starts_with("http://") || raw_path.starts_with("https://")) {
    size_t start = raw_path.find('/', raw_path.find("//") + 2);
    raw_path = start == std::string_view::npos ? std::string_view("/") : raw_path.substr(start);
  }
  return raw_path;
}

void SplitTarget(std::string_view target, std::string& path, std::string& raw_query) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) {
    raw_query.clear();
  } else {
    // Written before the path is read from `target`, so `target` must not view the storage of
    // `raw_query`.
    raw_query.assign(target.substr(q + 1));
  }
  const std::string_view raw_path = TargetRawPath(target);
  // Without an escape the path is as sent: copied into the storage `path` has.
  if (raw_path.find('%') == std::string_view::npos) {
    path.assign(raw_path);
    return;
  }
  auto decoded = PercentDecode(raw_path, false);
  path = decoded ? std::move(*decoded) : std::string(raw_path);
}

bool IsCleanPath(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  // One pass over the bytes (paths are short): every segment between slashes, after a leading
  // one, is neither empty, "." nor "..".
  std::size_t start = path.front() == '/' ? 1 : 0;
  // Running to i == size() lets the end of the path close the last segment as a slash would.
  for (std::size_t i = start; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::size_t length = i - start;
    if (length == 0) return false;
    // This also turns down "." and "../a", which CleanPathInto then rebuilds unchanged in its full
    // loop.
    if (length <= 2 && path[start] == '.' && (length == 1 || path[start + 1] == '.')) {
      return false;
    }
    start = i + 1;
  }
  return true;
}

void CleanPathInto(std::string_view path, std::string& out) {
  if (IsCleanPath(path)) {
    out.assign(path);
    return;
  }
  // A clean path with one slash after it (a route's usual spelling): the slash goes.
  if (path.size() > 1 && path.back() == '/' && IsCleanPath(path.substr(0, path.size() - 1))) {
    out.assign(path.substr(0, path.size() - 1));
    return;
  }
  // From here `path` is read after `out` is emptied, so the two must not share storage.
  out.clear();
  if (path.empty()) {
    out = ".";
    return;
  }
  const bool rooted = path.front() == '/';
  if (rooted) out.push_back('/');
  const std::size_t base = out.size();
  std::size_t segments = 0;
  std::size_t leading_dotdots = 0;  // a relative path keeps the ".." it cannot resolve
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a real name can be removed, not a kept "..". For "a/b/../../../c" two names are
      // removed, the third ".." finds 0 > 0 false and stays, and the result is "../c".
      if (segments > leading_dotdots) {
        const std::size_t last = out.rfind('/');
        // `base` protects the root slash: "/a" shrinks to "/", while "/a/b" is cut at its last
        // slash to "/a".
        out.resize(last == std::string::npos || last < base ? base : last);
        --segments;
        continue;
      }
      if (rooted) continue;
      ++leading_dotdots;
    }
    if (out.size() > base) out.push_back('/');
    out.append(part);
    ++segments;
  }
  if (out.empty()) out = ".";
}

std::string CleanPath(std::string_view path) {
  std::string out;
  CleanPathInto(path, out);
  return out;
}

}  // namespace orv::platform::http
