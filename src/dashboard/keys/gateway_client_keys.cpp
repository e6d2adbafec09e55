// The key and organisation-key operations of the control-API client.
#include "dashboard/keys/gateway_client_api.hpp"
#include "lib/percent/percent.hpp"

namespace orv::dashboard::keys {
namespace {

// The gateway's answer to a key write.
struct ApiModifyKeySuccess {
  // Key is the part callers get back; Status and Action are decoded with it but no operation here
  // looks at them.
  std::string Key;
  std::string Status;
  std::string Action;
};
ORV_RECORD(ApiModifyKeySuccess, (Key, "key"), (Status, "status"), (Action, "action"));

// The same answer with the key's hash beside it, decoded by DecodeCreated. A reply without
// "key_hash" still decodes and leaves KeyHash empty, so the caller sees an empty hash and not a
// failure.
struct ApiModifyHashedKeySuccess {
  std::string Key;
  std::string Status;
  std::string Action;
  std::string KeyHash;
};
ORV_RECORD(ApiModifyHashedKeySuccess, (Key, "key"), (Status, "status"), (Action, "action"),
           (KeyHash, "key_hash", OmitEmpty()));

// The body UpdatePolicies sends. The list is nullable, so two policies go out as
// {"apply_policies":["p1","p2"]} and no list at all goes out as {"apply_policies":null}.
struct ApplyPoliciesBody {
  record::NullableList<std::string> ApplyPolicies;
};
ORV_RECORD(ApplyPoliciesBody, (ApplyPolicies, "apply_policies"));

// Keeps an id inside one path segment: "my key" becomes "my%20key" and "../org/keys/o1" becomes
// "..%2Forg%2Fkeys%2Fo1". Unescaped, a "/" or "?" in an id would address another path or start the
// query early.
std::string Segment(std::string_view id) { return percent::PathSegmentEscape(id); }

// Decodes a list of keys; on failure the list holds what was decoded.
Partial<AllKeys> DecodeKeyList(const std::string& body) {
  Partial<AllKeys> result;
  // Decoding goes straight into result.value, so entries read before a bad one survive next to the
  // error status. GetKeys and GetOrgKeyList both pass that partial list on to their callers.
  if (auto decoded = record::FromJson(body, result.value); !decoded) {
    GatewayLog().Error("Unmarshalling failed: " + decoded.error().message);
    result.status = std::unexpected(decoded.error());
  }
  return result;
}

// Turns the reply of CreateKey and CreateCustomKey into a key and its hash. Unlike DecodeKeyList
// it gives no partial value: a body that does not decode becomes an error whose text carries the
// prefix below, and the same text is logged.
Result<CreatedKey> DecodeCreated(const std::string& body) {
  ApiModifyHashedKeySuccess answer;
  if (auto decoded = record::FromJson(body, answer); !decoded) {
    std::string text = "Failed to unmarshal key response: " + decoded.error().message;
    GatewayLog().Error(text);
    return Fail(text);
  }
  return CreatedKey{answer.Key, answer.KeyHash};
}

}  // namespace

// The api_id member is sent even when empty, the filter only when it has text: ("f x", "a1") asks
// for keys/?api_id=a1&filter=f+x and ("", "") for keys/?api_id=. A failed request gives an empty
// list with the error as its status.
Partial<AllKeys> OrvApi::GetKeys(std::string_view filter, std::string_view api_id) {
  Call call{.method = "GET", .path = "keys/", .query = QueryMember("api_id", api_id)};
  if (!filter.empty()) {
    GatewayLog().Debug("Setting filter!");
    call.query += "&" + QueryMember("filter", filter);
  }
  GatewayLog().Debug("Request: GET " + ConstructEndpoint(call.path) + "?" + call.query);
  // The last argument replaces the usual words for a refused request, so a 403 here reads
  // "unexpected status code" without "HTTP".
  auto reply = SendPlain(call, {"Failed to get keys"}, "unexpected status code");
  if (!reply) return {.status = std::unexpected(reply.error())};
  return DecodeKeyList(reply->body);
}

// Takes no filter and sends no query; failures and partial lists are handled as in GetKeys.
Partial<AllKeys> OrvApi::GetOrgKeyList() {
  Call call{.method = "GET", .path = "org/keys/"};
  GatewayLog().Debug("Request: GET " + ConstructEndpoint(call.path));
  auto reply = SendPlain(call, {"Failed to get keys"}, "unexpected status code");
  if (!reply) return {.status = std::unexpected(reply.error())};
  return DecodeKeyList(reply->body);
}

// Builds the request for both GetKeyDetail and GetKeyDetails, so a key read in a batch is asked
// for exactly as it is alone. The key id goes in the path and the other options in the query.
OrvApi::Call OrvApi::KeyDetailCall(const KeyOptions& options) {
  Call call{.method = "GET", .path = "keys/" + Segment(options.KeyID), .query = options.Encode()};
  // Built only when taken: the member home makes one of these for every key it shows.
  if (orv::log::Shared().Enabled(orv::log::Level::Debug)) {
    GatewayLog().Debug("Query: " + call.query);
  }
  return call;
}

// Reads one sent request's outcome, the second half of a key read. It takes the outcome by value
// so that GetKeyDetails can move replies in one at a time.
Partial<SessionState> OrvApi::KeyDetailOf(std::expected<Reply, CallFailure> sent) {
  // The last argument is the wording for a 404, which callers see as "key not found"; other
  // refusals read "unexpected HTTP status code".
  auto reply = PlainAnswer(std::move(sent), {"Failed to get key detail"},
                           "unexpected HTTP status code", "key not found");
  if (!reply) return {.status = std::unexpected(reply.error())};
  Partial<SessionState> result;
  if (auto decoded = DecodeSessionInto(reply->body, result.value); !decoded) {
    GatewayLog().Error("Unmarshalling failed: " + decoded.error().message);
    result.status = decoded;
  }
  return result;
}

Partial<SessionState> OrvApi::GetKeyDetail(const KeyOptions& options) {
  return KeyDetailOf(Send(KeyDetailCall(options)));
}

// Builds all the calls first, hands them to SendAll together, then reads each outcome through
// KeyDetailOf. A refused or unreadable reply affects its own entry only, and details follow the
// order of the options.
std::vector<Partial<SessionState>> OrvApi::GetKeyDetails(std::span<const KeyOptions> options) {
  std::vector<Call> calls;
  calls.reserve(options.size());
  for (const auto& one : options) calls.push_back(KeyDetailCall(one));
  auto replies = SendAll(calls);
  std::vector<Partial<SessionState>> details;
  details.reserve(replies.size());
  for (auto& reply : replies) details.push_back(KeyDetailOf(std::move(reply)));
  return details;
}

// Works like GetKeyDetail on the org/keys path, but passes no wording for a 404, so a missing
// organisation key reads "unexpected HTTP status code".
Partial<SessionState> OrvApi::GetOrgKeyDetail(const KeyOptions& options) {
  Call call{
      .method = "GET", .path = "org/keys/" + Segment(options.KeyID), .query = options.Encode()};
  GatewayLog().Debug("Query: " + call.query);
  auto reply = SendPlain(call, {"Get Key details request failed with error: "});
  if (!reply) return {.status = std::unexpected(reply.error())};
  Partial<SessionState> result;
  if (auto decoded = DecodeSessionInto(reply->body, result.value); !decoded) {
    LogWithError({"Unmarshalling failed with error :"}, decoded.error().message);
    result.status = decoded;
  }
  return result;
}

// Goes through SendMessage, so a refusal comes back with the gateway's own "message" text and not
// with fixed words as in the SendPlain operations.
Result<CreatedKey> OrvApi::CreateKey(const SessionState& session) {
  auto reply =
      SendMessage({.method = "POST", .path = "keys/create", .body = record::ToJson(session)},
                  "Failed to create key");
  if (!reply) return std::unexpected(reply.error());
  return DecodeCreated(reply->body);
}

// As CreateKey, but the caller picks the id, which goes in the path. The session's organisation is
// repeated in the query, as in keys/my%20key?org_id=o1.
Result<CreatedKey> OrvApi::CreateCustomKey(std::string_view key_id, const SessionState& session) {
  auto reply = SendMessage({.method = "POST",
                            .path = "keys/" + Segment(key_id),
                            .query = QueryMember("org_id", session.OrgID),
                            .body = record::ToJson(session)},
                           "Failed to create key");
  if (!reply) return std::unexpected(reply.error());
  return DecodeCreated(reply->body);
}

// Posts a session as CreateKey does, but the reply is read as a session and not as a key. A reply
// that fails to decode still returns the fields read so far, with the error as status.
Partial<SessionState> OrvApi::PreviewKey(const SessionState& session) {
  auto reply =
      SendMessage({.method = "POST", .path = "keys/preview", .body = record::ToJson(session)},
                  "Failed to create key");
  if (!reply) return {.status = std::unexpected(reply.error())};
  Partial<SessionState> result;
  if (auto decoded = DecodeSessionInto(reply->body, result.value); !decoded) {
    GatewayLog().Error("Unmarshalling failed: " + decoded.error().message);
    result.status = decoded;
  }
  return result;
}

Result<std::string> OrvApi::AddBasicAuthKey(std::string_view user_name,
                                            const SessionState& session) {
  // Checked before anything is sent, so a session without a password never reaches the gateway.
  if (session.BasicAuthData.Password.empty()) {
    GatewayLog().Error("Password not set");
    return Fail("Password not set");
  }
  // With fails_with_line set, a gateway that cannot be reached yields the plain error "Failed to
  // create key", without the transport details.
  auto reply = SendPlain(
      {.method = "POST", .path = "keys/" + Segment(user_name), .body = record::ToJson(session)},
      {.text = "Failed to create key", .fails_with_line = true});
  if (!reply) return std::unexpected(reply.error());
  ApiModifyKeySuccess answer;
  if (auto decoded = record::FromJson(reply->body, answer); !decoded) {
    GatewayLog().Error("Could not unmarshal key response!: " + decoded.error().message);
    return std::unexpected(decoded.error());
  }
  return answer.Key;
}

// Writes its query by hand because the names and values differ from KeyOptions::Encode: a hashed
// key is "hashed=1", not "hashed=true", and the organisation comes from the session, not from the
// options. A hashed key k1 of o1 gives keys/k1?suppress_reset=1&hashed=1&org_id=o1. An empty
// suppress_reset is still sent, as "suppress_reset=".
Status OrvApi::UpdateKey(const KeyOptions& options, const SessionState& session,
                         std::string_view suppress_reset) {
  std::string query = QueryMember("suppress_reset", suppress_reset);
  if (options.HashKeys) query += "&" + QueryMember("hashed", "1");
  if (options.IsKeyUsername) query += "&" + QueryMember("username", "true");
  query += "&" + QueryMember("org_id", session.OrgID);
  auto reply = SendPlain({.method = "PUT",
                          .path = "keys/" + Segment(options.KeyID),
                          .query = std::move(query),
                          .body = record::ToJson(session)},
                         {"Failed to update key"});
  if (!reply) return std::unexpected(reply.error());
  return Ok();
}

// Sends the same encoded options as a key read, so the gateway is told whether the id is a hash or
// a user name. The reply body is not decoded; success rests on the status alone.
Status OrvApi::DeleteKey(const KeyOptions& options) {
  auto reply = SendPlain(
      {.method = "DELETE", .path = "keys/" + Segment(options.KeyID), .query = options.Encode()},
      {"Failed to delete key"}, "Unexpected HTTP status code");
  if (!reply) return std::unexpected(reply.error());
  return Ok();
}

Status OrvApi::UpdatePolicies(std::string_view key_id,
                              const record::NullableList<std::string>& policy_ids) {
  auto reply = SendPlain({.method = "POST",
                          .path = "keys/policy/" + Segment(key_id),
                          .body = record::ToJson(ApplyPoliciesBody{policy_ids})},
                         {"Failed to update key"});
  if (!reply) return std::unexpected(reply.error());
  return Ok();
}

// The path names the organisation taken from the session, not a key id. Only the key is returned,
// as this answer type has no hash.
Result<std::string> OrvApi::CreateOrgKey(const SessionState& session) {
  auto reply = SendMessage({.method = "POST",
                            .path = "org/keys/" + Segment(session.OrgID),
                            .body = record::ToJson(session)},
                           "Failed to create key");
  if (!reply) return std::unexpected(reply.error());
  ApiModifyKeySuccess answer;
  if (auto decoded = record::FromJson(reply->body, answer); !decoded) {
    std::string text = "Failed to unmarshal key response: " + decoded.error().message;
    GatewayLog().Error(text);
    return Fail(text);
  }
  return answer.Key;
}

// Uses only the KeyID of the options. The reset_quota member is sent even when empty, as
// "reset_quota=".
Status OrvApi::UpdateOrgKey(const KeyOptions& options, const SessionState& session,
                            std::string_view reset_quota) {
  auto reply = SendPlain({.method = "PUT",
                          .path = "org/keys/" + Segment(options.KeyID),
                          .query = QueryMember("reset_quota", reset_quota),
                          .body = record::ToJson(session)},
                         {"Failed to update key"});
  if (!reply) return std::unexpected(reply.error());
  return Ok();
}

// Sends no query, unlike DeleteKey; the id in the path is all the gateway gets.
Status OrvApi::DeleteOrgKey(const KeyOptions& options) {
  auto reply = SendPlain({.method = "DELETE", .path = "org/keys/" + Segment(options.KeyID)},
                         {"Failed to delete key"}, "Unexpected HTTP status code");
  if (!reply) return std::unexpected(reply.error());
  return Ok();
}

}  // namespace orv::dashboard::keys
