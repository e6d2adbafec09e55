/*
 * Writes sessions as JSON and reads them back through SessionWire, which carries the session's
 * members beside the two arrays. Encoding first sets the API names and then lists both maps as
 * arrays; decoding fills the wire record and then lets non-empty arrays replace the maps.
 * MarshalJSON changes the session it is called on, while the codec for nested sessions names a
 * copy.
 */
#include "dashboard/keys/session_state.hpp"

#include <utility>

#include "dashboard/keys/session_wire.hpp"

namespace orv::dashboard::keys {
namespace {

// A static inside the function is built on the first call, so the lookup is there whichever
// function is used first.
ApiNameLookup& Lookup() {
  static ApiNameLookup lookup = [](std::string_view, std::string_view) {
    return std::optional<std::string>();
  };
  return lookup;
}

// Sets each access right's API id to its key and its name to the API's current name.
void NameAccessRights(SessionFields& session, const ApiNameLookup& names) {
  for (auto& [api_id, access] : session.AccessRights) {
    access.APIID = api_id;
    // Calling an empty std::function throws, so a null lookup is treated like one that finds
    // nothing.
    auto name = names ? names(session.OrgID, api_id) : std::nullopt;
    access.APIName = name ? std::move(*name) : "Deleted (" + api_id + ")";
  }
}

std::string EncodeWire(SessionFields named) {
  SessionWire wire;
  wire.AccessRightsArray.reserve(named.AccessRights.size());
  for (const auto& [api_id, access] : named.AccessRights) wire.AccessRightsArray.push_back(access);
  for (const auto& [key, value] : named.OauthKeys) wire.OauthKeysArray.push_back({key, value});
  // Has to stay after the loops, because it moves away the maps they read.
  wire.Session = std::move(named);
  return record::ToJson(wire);
}

// The arrays of the JSON form, when not empty, replace the maps they list.
void TakeArrays(SessionWire& wire, SessionState& session) {
  if (!wire.AccessRightsArray.empty()) {
    record::NullableMap<AccessDefinition> rights = record::NullableMap<AccessDefinition>::Empty();
    for (auto& access : wire.AccessRightsArray) {
      auto id = access.APIID;
      rights[id] = std::move(access);  // a later entry for the same API wins
    }
    session.AccessRights = std::move(rights);
  }
  if (!wire.OauthKeysArray.empty()) {
    record::NullableMap<std::string> pairs = record::NullableMap<std::string>::Empty();
    for (auto& pair : wire.OauthKeysArray) pairs[pair.Key] = std::move(pair.Value);
    session.OauthKeys = std::move(pairs);
  }
}

Status DecodeWire(const record::Json& j, SessionState& session, std::string_view where) {
  SessionWire wire;
  // Moving the session in lets members that the JSON doesn't mention keep their values. It is
  // moved back even after an error, so the caller isn't left with a moved-from session.
  wire.Session = std::move(static_cast<SessionFields&>(session));
  auto decoded = record::DecodeValue(j, wire, where);
  static_cast<SessionFields&>(session) = std::move(wire.Session);
  if (!decoded) return decoded;
  TakeArrays(wire, session);
  return Ok();
}

}  // namespace

void SetApiNameLookup(ApiNameLookup lookup) { Lookup() = std::move(lookup); }

const ApiNameLookup& CurrentApiNameLookup() { return Lookup(); }

std::string SessionState::MarshalJSON(const ApiNameLookup& names) {
  NameAccessRights(*this, names);
  return EncodeWire(*this);
}

Status SessionState::UnmarshalJSON(std::string_view text) {
  auto j = record::ParseJson(text);
  if (!j) return std::unexpected(j.error());
  return DecodeWire(*j, *this, "");
}

Status DecodeSessionInto(std::string_view text, SessionState& session) {
  SessionWire wire;
  // When the direct reader gives up, its partly filled wire record is dropped and the text is
  // decoded again from the start, so errors come from the full decoder.
  if (!record::ReadJsonDirect(text, wire)) return session.UnmarshalJSON(text);
  // Replaces every member at once, which is why `session` must still hold its defaults.
  static_cast<SessionFields&>(session) = std::move(wire.Session);
  TakeArrays(wire, session);
  return Ok();
}

Result<SessionState> DecodeSession(std::string_view text) {
  SessionState session;
  if (auto decoded = DecodeSessionInto(text, session); !decoded) {
    return std::unexpected(decoded.error());
  }
  return session;
}

}  // namespace orv::dashboard::keys

namespace orv::record {

void JsonCodec<dashboard::keys::SessionState>::Encode(std::string& out,
                                                      const dashboard::keys::SessionState& v) {
  // Copying only the SessionFields part leaves KeyHash out and keeps `v` unchanged.
  dashboard::keys::SessionFields named = v;
  dashboard::keys::NameAccessRights(named, dashboard::keys::CurrentApiNameLookup());
  out += dashboard::keys::EncodeWire(std::move(named));
}

Status JsonCodec<dashboard::keys::SessionState>::Decode(const Json& j,
                                                        dashboard::keys::SessionState& v,
                                                        std::string_view where) {
  // A null succeeds and leaves `v` as it was.
  if (j.is_null()) return {};
  return dashboard::keys::DecodeWire(j, v, where);
}

}  // namespace orv::record
