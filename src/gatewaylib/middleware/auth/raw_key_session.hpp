#pragma once
// The session of a key a caller presented as it stands (an auth token, a basic-auth user's
// key, an OAuth access token), for the steps that accept raw keys.
#include <string>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/session/key_session.hpp"

namespace orv::gatewaylib::middleware::auth {

// session::FindKeySession over the node's key store, on the I/O thread from the local cache
// only. A session made from a JWT or OpenID Connect token is not a key: it comes back as not
// found, so that knowing a token's subject never opens an API.
session::KeyLookup FindRawKeySession(const Exchange& x, std::string& key);

}  // namespace orv::gatewaylib::middleware::auth
