#pragma once
// The JSON form of a session (session_state.hpp) as a record: the two arrays, then every member
// of the session. Read by its field list, also straight from the text (lib/record/json_direct).
#include <vector>

#include "dashboard/keys/session_state.hpp"
#include "lib/record/json_direct.hpp"

// The session's members are read by their field list (gatewaylib/user/session_state.hpp says so
// for the gateway's sessions, which the dashboard's SessionFields are).

namespace orv::dashboard::keys {

struct SessionWire {
  std::vector<AccessDefinition> AccessRightsArray;
  std::vector<KeyValue> OauthKeysArray;
  SessionFields Session;
};
ORV_RECORD(SessionWire, (AccessRightsArray, "access_rights_array"),
           (OauthKeysArray, "oauth_keys_array"), (Session, "", Inline()));

}  // namespace orv::dashboard::keys
