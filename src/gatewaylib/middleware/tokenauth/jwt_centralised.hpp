#pragma once
// The session of a JWT whose API holds the key (jwt_source set): one session per user and
// organisation, stored under the organisation's token for the MD5 of the user id, built from
// the API's base, default and scope-mapped policies and kept in line with them and with the
// token's expiry. Such sessions are marked token-derived.
#include <string>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/user/policy.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "platform/oauthclient/jws.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

Outcome ProcessCentralisedJwt(Exchange& x, const platform::oauthclient::CompactToken& token);

// The session id of a user on an organisation: the organisation's token for the 32 lower-case
// hex digits of the MD5 of the user id (made with `conf`'s hash_key_function).
std::string CentralisedSessionId(const std::string& org_id, const std::string& user_id,
                                 const config::Config& conf);

// A session carrying the policy alone, with its limits, rights, flags, tags and expiry. Errors:
// "Policy not found", and "Key not authorized: no matching policy" for a policy of another
// organisation when `enforce_org`.
Result<user::SessionState> SessionFromPolicy(const std::string& policy_id,
                                             const std::string& org_id, bool enforce_org);

}  // namespace orv::gatewaylib::middleware::tokenauth
