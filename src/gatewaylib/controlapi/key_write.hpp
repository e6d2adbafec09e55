#pragma once
// The write path of keys: adding or updating one through PUT and POST on "/keys", and the
// steps every key write of the control API shares (storing once per API with its policy
// check and lifetime, dropping empty per-API limits, the policies' key lifetime, the
// basic-auth password's hash).
#include <map>
#include <string>

#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/controlapi/services.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

inline constexpr std::string_view kFailedToCreateKey =
    "Failed to create key, ensure security settings are correct.";

// PUT or POST of a key record (the request's body) under `key_name`.
Answer HandleAddOrUpdate(const NodeServices& services, const std::string& key_name,
                         platform::http::Request& request, bool hashed);

// Stores the record for every API it names (every loaded API for a record without access
// rights, when master keys are allowed). Errors: "Master keys not allowed", "API must be
// active to add keys", and those of the policy step and the store.
Status DoAddOrUpdate(const NodeServices& services, const std::string& key_name,
                     user::SessionState& session, bool dont_reset, bool hashed);

// Applies the record's policies for the API and stores it with its lifetime.
Status ApplyPoliciesAndSave(const NodeServices& services, const std::string& key_name,
                            user::SessionState& session, const apidef::APIDefinition& api,
                            bool hashed);

// Access rights whose limit is entirely empty lose it.
void ResetAPILimits(record::NullableMap<user::AccessDefinition>& access_rights);

// A key not stored yet gets the expiry its policies' key_expires_in prescribes.
void ApplyPolicyKeyExpiry(const NodeServices& services, const std::string& key_name,
                          user::SessionState& session, bool hashed);

// Replaces the basic-auth password by its bcrypt hash (cost 10); false when hashing failed.
bool SetSessionPassword(user::SessionState& session);

// Fires a token event with EventTokenMeta.
void FireTokenEvent(std::string_view event, std::string_view message, const std::string& org,
                    const std::string& key);

}  // namespace orv::gatewaylib::controlapi
