#pragma once
// Organisation keys: the gateways' session record of a whole organisation (its rate limit,
// quota and expiry), kept by the gateways under the organisation's id. Each operation is one
// call of the control-API client; nothing is stored here.
#include <string>
#include <string_view>

#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/keys/key_data.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::keys {

// The organisation key of options.KeyID into `key.Data` (what the gateway gave, also on
// failure); on success key.KeyId becomes that id.
bool GetOrgKeyDetail(KeyData& key, const KeyOptions& options);
bool GetOrgKeyList(Keys& keys);
// Creates the key from key.Data and reads it back into it; the gateway's refusal is the error.
Status CreateOrgKey(KeyData& key);
// `reset_quota` is passed to the gateway as it is, also when empty.
bool UpdateOrgKey(const KeyData& key, std::string_view reset_quota);
bool DeleteOrgKey(const KeyData& key, KeyOptions options);

}  // namespace orv::dashboard::keys
