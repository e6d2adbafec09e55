/*
 * Checks the addresses an OAuth client may redirect to and joins them for the gateway. Both public
 * functions cut their input into pieces and pass each non-empty piece to CheckAddress, which first
 * looks for control characters and then decides by the scheme. One cuts at line breaks only, the
 * other at the separator as well. Both stop at the first refused address, and both refuse input
 * that holds no address.
 */
#include "dashboard/keys/redirect_uris.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace orv::dashboard::keys {
namespace {

constexpr std::string_view kNotAllowed =
    "Invalid redirect_uri: each address must use http, https or the private-use scheme of a "
    "native application";
constexpr std::string_view kControlCharacter =
    "Invalid redirect_uri: an address may not hold control characters";
constexpr std::string_view kNoAddress = "Invalid redirect_uri: no address given";

Status Refuse(std::string_view message) {
  return std::unexpected(Error(std::string(message), ErrorKind::kInvalidArgument));
}

// The cast is needed because isalnum is undefined for negative values, which a plain char can hold
// for bytes above 0x7f.
bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The scheme in lower case, or empty when the address does not begin with one.
std::string SchemeOf(std::string_view address) {
  auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view scheme = address.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  if (!std::all_of(scheme.begin(), scheme.end(), IsSchemeChar)) return {};
  std::string lower(scheme);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool HasHost(std::string_view address, std::size_t scheme_size) {
  std::string_view rest = address.substr(scheme_size + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

Status CheckAddress(std::string_view address) {
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return Refuse(kControlCharacter);
  }
  // An address without a scheme gives an empty string, which ends in a refusal. The period is
  // searched for first, so back() is never called on an empty scheme.
  const std::string scheme = SchemeOf(address);
  if (scheme == "http" || scheme == "https") {
    return HasHost(address, scheme.size()) ? Ok() : Refuse(kNotAllowed);
  }
  // Private-use schemes are reverse domain names (RFC 8252, 7.1): they hold a period, which
  // none of the schemes that run script or read local files (javascript, data, file, ...) do.
  const bool private_use = scheme.find('.') != std::string::npos && scheme.back() != '.';
  return private_use ? Ok() : Refuse(kNotAllowed);
}

}  // namespace

Result<std::string> RedirectUrisForGateway(std::string_view uris, std::string_view separator) {
  const std::string_view joiner = separator.empty() ? std::string_view("\n") : separator;
  std::string joined;
  bool any = false;
  while (true) {
    const auto eol = uris.find('\n');
    std::string_view line = uris.substr(0, eol);
    while (true) {
      // An empty separator must not reach find, which would match at position 0 each time and keep
      // this loop from ending. With npos the whole line is one address.
      const auto end = separator.empty() ? std::string_view::npos : line.find(separator);
      const std::string_view address = line.substr(0, end);
      // Empty pieces are dropped, so ";;" yields no address, and the joiner is added only between
      // addresses that are kept.
      if (!address.empty()) {
        if (auto checked = CheckAddress(address); !checked) return std::unexpected(checked.error());
        if (any) joined += joiner;
        joined += address;
        any = true;
      }
      if (end == std::string_view::npos) break;
      line.remove_prefix(end + separator.size());
    }
    if (eol == std::string_view::npos) break;
    uris.remove_prefix(eol + 1);
  }
  if (!any) return std::unexpected(Error(std::string(kNoAddress), ErrorKind::kInvalidArgument));
  return joined;
}

Status CheckRedirectUris(std::string_view uris) {
  bool any = false;
  while (true) {
    const auto eol = uris.find('\n');
    std::string_view address = uris.substr(0, eol);
    if (!address.empty()) {
      any = true;
      if (auto checked = CheckAddress(address); !checked) return checked;
    }
    if (eol == std::string_view::npos) break;
    uris.remove_prefix(eol + 1);
  }
  return any ? Ok() : Refuse(kNoAddress);
}

}  // namespace orv::dashboard::keys
