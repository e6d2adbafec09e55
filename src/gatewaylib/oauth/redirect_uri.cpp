#include "gatewaylib/oauth/redirect_uri.hpp"

#include <vector>

#include "platform/http/url.hpp"

namespace orv::gatewaylib::oauth {
namespace {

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

Result<ParsedUri> ParseUri(std::string_view text) {
  ParsedUri uri;
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    uri.fragment = true;
    text = text.substr(0, hash);
  }
  if (auto query = text.find('?'); query != std::string_view::npos) text = text.substr(0, query);
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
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
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    std::size_t slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    uri.host = std::string(authority);
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
  }
  uri.raw_path = std::string(text);
  return uri;
}

Error ValidationError(std::string_view base, std::string_view redirect) {
  // The only error of this kind here: the others are malformed input.
  return Error("urls don't validate: " + std::string(base) + " / " + std::string(redirect) + "\n",
               ErrorKind::kPermissionDenied);
}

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
  if (base.empty() || base == path) return true;
  if (!path.starts_with(base)) return false;
  return base.back() == '/' || path[base.size()] == '/';
}

}  // namespace

bool IsUriValidationError(const Error& error) { return error.kind == ErrorKind::kPermissionDenied; }

std::string FirstUri(std::string_view list, std::string_view separator) {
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
  if (!resolved.empty() && path->back() == '/' && resolved.back() != '/') resolved.push_back('/');
  if (!PathWithin(*base_path, resolved)) return std::unexpected(ValidationError(base, redirect));
  return Ok();
}

Status ValidateUriList(std::string_view list, std::string_view redirect,
                       std::string_view separator) {
  std::vector<std::string_view> uris;
  if (separator.empty()) {
    uris.push_back(list);
  } else {
    for (std::size_t from = 0;;) {
      std::size_t at = list.find(separator, from);
      uris.push_back(list.substr(from, at == std::string_view::npos ? at : at - from));
      if (at == std::string_view::npos) break;
      from = at + separator.size();
    }
  }
  for (std::string_view uri : uris) {
    auto valid = ValidateUri(uri, redirect);
    if (valid) return Ok();
    if (!IsUriValidationError(valid.error())) return valid;
  }
  return std::unexpected(ValidationError(list, redirect));
}

}  // namespace orv::gatewaylib::oauth
