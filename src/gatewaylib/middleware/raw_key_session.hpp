#pragma once
// The session of a key a caller presented as it stands (an auth token, a basic-auth user's
// key, an OAuth access token), for the steps that accept raw keys.
#include <optional>
#include <string>
#include <string_view>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/session/key_session.hpp"

namespace orv::gatewaylib::middleware {

// session::FindKeySession over the node's key store, on the I/O thread from the local cache
// only; any stored session, also one made from a token's claims.
session::KeyLookup FindStoredSession(const Exchange& x, std::string& key);

// FindStoredSession, but a session made from a JWT or OpenID Connect token is not a key: it
// comes back as not found, so that knowing a token's subject never opens an API.
session::KeyLookup FindRawKeySession(const Exchange& x, std::string& key);

// FindRawKeySession for the steps that take a key as a bearer credential (the auth token, an
// OAuth access token): a basic-auth user's session is not found either. Its key is named by
// the organisation and the user name, which is no secret: only the basic-auth step, with the
// user's password, takes it.
session::KeyLookup FindBearerKeySession(const Exchange& x, std::string& key);

// A basic-auth user's session: its basic_auth_data holds a password.
bool IsBasicAuthUser(const user::SessionState& session);

// Binds the found session and its key to the request when the API's base_identity_provided_by
// is empty or `identity` (another step provides the identity otherwise); a write-back is
// scheduled for a recreated session. Nullopt when bound or left to another step.
std::optional<Outcome> BindFoundSession(Exchange& x, session::KeyLookup& found,
                                        const std::string& key, std::string_view identity);

// Whether `text` begins with `prefix` in any letter case (ASCII).
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace orv::gatewaylib::middleware
