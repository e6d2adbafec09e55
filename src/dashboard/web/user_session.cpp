/*
 * Turns a dashboard session into its JSON text and back. Decoding accepts only a JSON object, lets
 * the user record's own reader fill the session, and stops at the first error it meets.
 */
#include "dashboard/web/user_session.hpp"

#include "lib/record/json.hpp"

namespace orv::dashboard::web {

std::string EncodeUserSession(const UserSession& session) {
  return "{\"UserData\":" + session.UserData.MarshalJSON() + "}";
}

Result<UserSession> DecodeUserSession(std::string_view json) {
  auto parsed = record::ParseJson(json);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) {
    return Fail("json: cannot unmarshal " + record::JsonKindName(*parsed) +
                    " into value of type UserSession",
                ErrorKind::kInvalidArgument);
  }
  UserSession session;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    // Keys match in any letter case and others are skipped. An object without this key yields a
    // default user, not an error.
    if (record::ToLowerAscii(it.key()) != "userdata") continue;
    if (auto st = record::FromJsonValue(it.value(), session.UserData); !st) {
      return std::unexpected(st.error());
    }
  }
  // The JSON form never carries these; a stored copy must not bring them in either.
  session.UserData.Password.clear();
  session.UserData.CreatedAt = {};
  return session;
}

}  // namespace orv::dashboard::web
