#pragma once
// Percent-decoding and query strings, as browsers and HTTP clients write them (the encoders
// are lib/percent's QueryEscape and PathSegmentEscape).
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::platform::http {

// Decodes %XX escapes; with `plus_is_space` also "+" (query and form values). Nullopt for a
// malformed escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);
// Parses "a=1&b=2&a=3"; pairs that do not decode are skipped.
Values ParseQuery(std::string_view query);

namespace detail {
// `text` decoded as a query key or value: the text itself when it holds no "%" or "+",
// otherwise decoded into `room`; nullopt for a malformed escape.
std::optional<std::string_view> DecodedQueryText(std::string_view text, std::string& room);
}  // namespace detail

// Calls visit(key, value) for each pair of "a=1&b=2&a=3" in order, both decoded as ParseQuery
// decodes them and skipping the pairs it skips, without building its map. The views last
// until `visit` returns.
template <class Visit>
void ForEachQueryPair(std::string_view query, Visit&& visit) {
  std::string key_room, value_room;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto key = detail::DecodedQueryText(pair.substr(0, eq), key_room);
    auto value = detail::DecodedQueryText(
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), value_room);
    if (key && value) visit(*key, *value);
  }
}

// The path of a request target as sent (still escaped): of an absolute-form target
// ("http://host/p?q") the part after its authority ("/p", "/" when it has none).
std::string_view TargetRawPath(std::string_view target);
// Splits a request target into the decoded path and the raw query. A path that does not
// decode is kept as sent.
void SplitTarget(std::string_view target, std::string& path, std::string& raw_query);

// Resolves "." and "..", merges repeated "/" and drops a trailing "/" (but keeps "/").
// Relative paths stay relative; an empty path gives ".".
std::string CleanPath(std::string_view path);
// The same into `out`, reusing its storage.
void CleanPathInto(std::string_view path, std::string& out);
// True when CleanPath would give the path back as it is.
bool IsCleanPath(std::string_view path);

}  // namespace orv::platform::http
