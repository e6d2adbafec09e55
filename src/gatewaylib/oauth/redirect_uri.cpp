/*
 * Decides whether a requested redirect falls under a registered URI. Both texts go through the
 * same parser, which keeps scheme, host and undecoded path; the validator compares scheme and
 * host, refuses certain escapes in the redirect, and only then decodes and resolves its path for
 * the prefix test. The list form runs the validator per entry and uses the error's kind to tell a
 * mismatch, which moves on to the next entry, from malformed input, which ends the scan.
 */
#include "gatewaylib/oauth/redirect_uri.hpp"

#include <algorithm>
#include <vector>

#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// The host keeps a port but not the user info, and raw_path is still percent-encoded. A query is
// dropped, so it has no say in the match; a fragment leaves only its flag.
struct ParsedUri {
  std::string scheme;
  std::string host;
  std::string raw_path;
  bool fragment = false;
};

bool SchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first &&
         (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// The schemes a browser parses with a host, "\\" counting as "/" (the WHATWG URL standard's
// special schemes).
bool SpecialScheme(std::string_view scheme) {
  for (std::string_view special : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (platform::http::EqualsIgnoreCase(scheme, special)) return true;
  }
  return false;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A URI split as a browser splits it: where a browser would send the code, the host here is
// that host. Control characters (which browsers drop or strip) and an encoded "@" in the
// authority are refused rather than guessed at.
Result<ParsedUri> ParseUri(std::string_view text) {
  if (HasControlCharacter(text)) {
    return Fail("url must not hold control characters.", ErrorKind::kInvalidArgument);
  }
  ParsedUri uri;
  // The fragment goes first, so a "?" inside it is not taken for a query.
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    uri.fragment = true;
    text = text.substr(0, hash);
  }
  if (auto query = text.find('?'); query != std::string_view::npos) text = text.substr(0, query);
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    // A colon ends a scheme only behind a letter followed by letters, digits, "+", "-" or ".".
    // Otherwise it belongs to the path if a slash comes before it, as in "/a:b", and is an error
    // if none does, as in "1a:b".
    bool scheme = colon > 0;
    for (std::size_t i = 0; i < colon && scheme; ++i) scheme = SchemeChar(text[i], i == 0);
    if (scheme) {
      uri.scheme = std::string(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    } else if (text.find('/') == std::string_view::npos || colon < text.find('/')) {
      return Fail("parse \"" + std::string(text) + "\": missing protocol scheme",
                  ErrorKind::kInvalidArgument);
    }
  }
  const bool special = SpecialScheme(uri.scheme);
  std::string_view separators = special ? "/\\" : "/";
  std::size_t leading = text.find_first_not_of(separators);
  if (leading == std::string_view::npos) leading = text.size();
  // A special scheme's host follows any run of slashes and backslashes; another scheme's
  // follows "//".
  const bool has_authority = special && !uri.scheme.empty() ? leading > 0 : text.starts_with("//");
  if (has_authority) {
    text.remove_prefix(special ? leading : 2);
    std::size_t end = text.find_first_of(separators);
    std::string_view authority = text.substr(0, end);
    for (std::size_t at = authority.find('%'); at != std::string_view::npos;
         at = authority.find('%', at + 1)) {
      if (platform::http::EqualsIgnoreCase(authority.substr(at, 3), "%40")) {
        return Fail("url must not hold an encoded \"@\" in its authority.",
                    ErrorKind::kInvalidArgument);
      }
    }
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    uri.host = std::string(authority);
    // The separator that ended the authority stays at the front of the path; with none, the path
    // is empty.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
  }
  uri.raw_path = std::string(text);
  // A browser reads a backslash in a special scheme's path as "/".
  if (special) std::replace(uri.raw_path.begin(), uri.raw_path.end(), '\\', '/');
  return uri;
}

Error ValidationError(std::string_view base, std::string_view redirect) {
  // The only error of this kind here: the others are malformed input.
  return Error("urls don't validate: " + std::string(base) + " / " + std::string(redirect) + "\n",
               ErrorKind::kPermissionDenied);
}

// Must see the path before decoding: afterwards an escaped dot, slash or backslash looks like a
// plain one.
bool HasEncodedSeparator(std::string_view raw_path) {
  for (std::size_t at = raw_path.find('%'); at != std::string_view::npos;
       at = raw_path.find('%', at + 1)) {
    std::string_view escape = raw_path.substr(at, 3);
    if (platform::http::EqualsIgnoreCase(escape, "%2e") ||
        platform::http::EqualsIgnoreCase(escape, "%2f") ||
        platform::http::EqualsIgnoreCase(escape, "%5c")) {
      return true;
    }
  }
  return false;
}

// Whether the path is the base path or lies below it.
bool PathWithin(std::string_view base, std::string_view path) {
  // An empty registered path allows every path on its host.
  if (base.empty() || base == path) return true;
  if (!path.starts_with(base)) return false;
  // The path is longer than the base here, as the equal case has returned, so the index is in
  // range. For base "/cb", "/cb/x" has "/" at index 3 and passes, while "/cbx" has "x" and fails.
  return base.back() == '/' || path[base.size()] == '/';
}

}  // namespace

bool IsUriValidationError(const Error& error) { return error.kind == ErrorKind::kPermissionDenied; }

std::string FirstUri(std::string_view list, std::string_view separator) {
  // An empty separator would be found at position 0 and yield an empty text.
  if (separator.empty()) return std::string(list);
  return std::string(list.substr(0, list.find(separator)));
}

Status ValidateUri(std::string_view base, std::string_view redirect) {
  if (base.empty() || redirect.empty()) {
    return Fail("urls cannot be blank.", ErrorKind::kInvalidArgument);
  }
  auto base_uri = ParseUri(base);
  if (!base_uri) return std::unexpected(base_uri.error());
  auto redirect_uri = ParseUri(redirect);
  if (!redirect_uri) return std::unexpected(redirect_uri.error());
  if (base_uri->fragment || redirect_uri->fragment) {
    return Fail("url must not include fragment.", ErrorKind::kInvalidArgument);
  }
  // Scheme letter case is ignored, but the host is compared exactly, port included.
  if (!platform::http::EqualsIgnoreCase(base_uri->scheme, redirect_uri->scheme) ||
      base_uri->host != redirect_uri->host || HasEncodedSeparator(redirect_uri->raw_path)) {
    return std::unexpected(ValidationError(base, redirect));
  }
  auto path = platform::http::PercentDecode(redirect_uri->raw_path, false);
  if (!path)
    return Fail("invalid URL escape in " + std::string(redirect), ErrorKind::kInvalidArgument);
  auto base_path = platform::http::PercentDecode(base_uri->raw_path, false);
  if (!base_path)
    return Fail("invalid URL escape in " + std::string(base), ErrorKind::kInvalidArgument);
  // Dot segments resolved (a trailing "/" kept), so "/cb/../admin" is "/admin".
  std::string resolved = path->empty() ? std::string() : platform::http::CleanPath(*path);
  // Without the slash put back, a redirect path "/cb/" would fail against a registered "/cb/".
  if (!resolved.empty() && path->back() == '/' && resolved.back() != '/') resolved.push_back('/');
  if (!PathWithin(*base_path, resolved)) return std::unexpected(ValidationError(base, redirect));
  return Ok();
}

Status ValidateUriList(std::string_view list, std::string_view redirect,
                       std::string_view separator) {
  std::vector<std::string_view> uris;
  // Searching for an empty separator would match at the same place for ever, so the list is then
  // one entry.
  if (separator.empty()) {
    uris.push_back(list);
  } else {
    for (std::size_t from = 0;;) {
      std::size_t at = list.find(separator, from);
      // The last entry takes the rest. A doubled separator or an empty list gives a blank entry,
      // which ValidateUri reports as an error.
      uris.push_back(list.substr(from, at == std::string_view::npos ? at : at - from));
      if (at == std::string_view::npos) break;
      from = at + separator.size();
    }
  }
  for (std::string_view uri : uris) {
    auto valid = ValidateUri(uri, redirect);
    if (valid) return Ok();
    // A blank or unparsable entry ends the scan even when a later one would allow the redirect.
    if (!IsUriValidationError(valid.error())) return valid;
  }
  return std::unexpected(ValidationError(list, redirect));
}

}  // namespace orv::gatewaylib::oauth
