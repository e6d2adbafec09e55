#pragma once
// A key's session (the gateway library's record) and the JSON form in which this server sends
// and reads it (to the gateway, the web client and the portal).
//
// The JSON form adds "access_rights_array" (each access right with its API's current name,
// "Deleted (<id>)" when the API is gone) and "oauth_keys_array" ({key, value} pairs) before the
// members of the session; reading it, non-empty arrays replace the maps.
//
//   SessionState s;
//   auto text = s.MarshalJSON(names);    // fills in the API names of s itself
//   auto back = DecodeSession(text);
//   std::string nested = record::ToJson(answer_holding_a_session);   // same form
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gatewaylib/user/session_state.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::keys {

using AccessSpec = gatewaylib::user::AccessSpec;
using GraphQLType = gatewaylib::user::GraphQLType;
using APILimit = gatewaylib::user::APILimit;
using AccessDefinition = gatewaylib::user::AccessDefinition;
using SessionBasicAuth = gatewaylib::user::SessionBasicAuth;
using SessionJWT = gatewaylib::user::SessionJWT;
using SessionMonitor = gatewaylib::user::SessionMonitor;
// The members of a session, as the gateway writes them.
using SessionFields = gatewaylib::user::SessionState;

// One pair of a session's OAuth keys, as "oauth_keys_array" lists them.
struct KeyValue {
  std::string Key;
  std::string Value;
};
ORV_RECORD(KeyValue, (Key, "key"), (Value, "value"));

// The current name of the API with that public id, looked up within the organisation (by the
// id alone when the organisation is empty); nothing when no such API is stored.
using ApiNameLookup =
    std::function<std::optional<std::string>(std::string_view org_id, std::string_view api_id)>;

// The lookup that the JSON form uses wherever a session is encoded without one of its own;
// set once at start, before requests are served. Until then every API reads as deleted.
void SetApiNameLookup(ApiNameLookup lookup);
const ApiNameLookup& CurrentApiNameLookup();

struct SessionState : SessionFields {
  std::string KeyHash;  // kept for the caller only; never serialised

  // The JSON form. Writes each access right's API id and current name into this session's
  // own access rights first, so one session is not encoded by two tasks at once.
  std::string MarshalJSON(const ApiNameLookup& names = CurrentApiNameLookup());
  // Reads the JSON form into this session; a decode error is returned as it is.
  Status UnmarshalJSON(std::string_view text);
};

// The session read from its JSON form.
Result<SessionState> DecodeSession(std::string_view text);
// Reads the JSON form into `session`, made by default and not changed since, as UnmarshalJSON
// does: a text of the plain shape a gateway answers with is read straight into the session
// (lib/record/json_direct.hpp), any other through the full decoder.
Status DecodeSessionInto(std::string_view text, SessionState& session);

}  // namespace orv::dashboard::keys

namespace orv::record {

// A session nested in another record or list is written and read in its JSON form too.
template <>
struct JsonCodec<dashboard::keys::SessionState> {
  static void Encode(std::string& out, const dashboard::keys::SessionState& v);
  static Status Decode(const Json& j, dashboard::keys::SessionState& v, std::string_view where);
  static bool IsEmpty(const dashboard::keys::SessionState&) { return false; }
};

}  // namespace orv::record
