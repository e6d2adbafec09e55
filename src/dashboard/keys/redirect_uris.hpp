#pragma once
// Which addresses an OAuth client may send its users back to. The gateway redirects there
// with the authorization code, so an address that runs script or reads files is refused.
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::keys {

// Every address of a client's redirect_uri (one per line; blank lines are skipped) must be
// http or https with a host, or use a private-use scheme of a native application (a reverse
// domain name such as "com.example.app:/callback"), and hold no control character (no CR or
// LF inside an address). The error (kind kInvalidArgument) names the member.
Status CheckRedirectUris(std::string_view uris);

// The addresses as the gateways read them: `uris` holds them one per line or already joined
// by `separator` (oauth_redirect_uri_separator; a key request keeps them so), and each one is
// checked as above wherever it ends, at a line break or at the separator. The result joins them
// with the separator (with line breaks when it is empty). Every path that makes an OAuth client
// passes its addresses through here.
Result<std::string> RedirectUrisForGateway(std::string_view uris, std::string_view separator);

}  // namespace orv::dashboard::keys
