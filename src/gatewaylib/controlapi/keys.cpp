/*
 * Serves reads, listings, writes and deletions of keys, and offers handlers that act on keys and
 * sorted sets without an HTTP request. KeyHandler works out the key name, picks the handler by
 * method and may run it a second time under the name from the path. Reads go through the shared
 * steps of key_detail, writes through HandleAddOrUpdate. Plain and hashed deletions are separate
 * functions that differ in events, logging and quota resets.
 */
#include "gatewaylib/controlapi/keys.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/controlapi/key_detail.hpp"
#include "gatewaylib/controlapi/key_write.hpp"
#include "gatewaylib/events/event.hpp"
#include "gatewaylib/session/apply_policies.hpp"
#include "lib/base64/base64.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

// An API that is not loaded gives an empty organisation, which the callers pass on to the key
// store.
std::string OrgOfApi(const NodeServices& services, const std::string& api_id) {
  auto api = services.ApiSpec(api_id);
  return api ? api->OrgID : std::string();
}

// Keeps quota and rate limit counters out of the key listing.
bool IsCounterName(const std::string& name) {
  return name.starts_with("quota-") || name.starts_with("rate-limit-");
}

Answer Deleted(const std::string& key) {
  return Reply(200, ApiModifyKeySuccess{.Key = key, .Status = "ok", .Action = "deleted"});
}

}  // namespace

std::string JsonTokenPrefix(const std::string& org_id) {
  std::string start = "{\"org\":" + record::ToJson(org_id);
  // Only the characters whose six bits all come from `start` are kept: the last one or two
  // of a partial group also hold bits of what follows in a whole token.
  std::size_t fixed = 4 * (start.size() / 3) + start.size() % 3;
  std::string encoded = base64::StdEncode(start);
  // For the organisation "ab" the text is 11 bytes long: three whole groups give 12 characters and
  // the two bytes left give 2 more, so 14 of the 16 encoded characters stay.
  encoded.resize(fixed);
  return encoded;
}

Answer HandleGetDetail(const NodeServices& services, const std::string& key_name,
                       const std::string& api_id, bool by_hash) {
  if (auto refused = RefusedByHash(by_hash)) return *refused;
  // The API may be null, for instance without an api_id: the lookup then uses an empty
  // organisation and the policies are applied without an API.
  auto api = services.ApiSpec(api_id);
  std::string org = api ? api->OrgID : std::string();
  auto session = services.keys->SessionDetail(org, key_name, by_hash);
  if (!session) return ErrorAnswer(404, "Key not found");
  (void)session::ApplyPolicies(*session, *session::Policies(), api.get());

  // Counters are listed after the policies are applied, since they depend on the quotas and scopes
  // the session has by then.
  auto counters = DetailCounters(*session, CounterHash(key_name, by_hash));
  std::vector<Result<std::string>> values;
  values.reserve(counters.size());
  auto& store = *services.keys->Store();
  // A failed read is kept as an error in its place, so that values and counters stay aligned for
  // DetailAnswer.
  for (const auto& counter : counters) values.push_back(store.GetRawKey(counter.name));
  return DetailAnswer(*session, key_name, counters, values);
}

Answer HandleGetAllKeys(const NodeServices& services, const std::string& filter) {
  auto names = services.keys->Sessions(filter);
  if (!filter.empty()) {
    // Tokens that carry the organisation inside base64 JSON do not show it as plain text, so they
    // need a lookup by their encoded beginning.
    auto tokens = services.keys->Sessions(JsonTokenPrefix(filter));
    names.insert(names.end(), tokens.begin(), tokens.end());
  }
  ApiAllKeys reply;
  for (auto& name : names) {
    if (!IsCounterName(name)) reply.APIKeys.push_back(std::move(name));
  }
  ApiLog().WithField("status", "ok").Info("Retrieved key list.");
  return Reply(200, reply);
}

Answer HandleDeleteKey(const NodeServices& services, const std::string& key_name,
                       const std::string& api_id, bool reset_quota) {
  std::string org = OrgOfApi(services, api_id);
  auto key_log = [&] { return ApiLog().WithField("key", config::ObfuscateKey(key_name)); };
  // The id "-1" stands for all APIs. This branch resets the quota whatever reset_quota says and
  // even if nothing was removed, fires no event and answers with a JSON null.
  if (api_id == "-1") {
    auto world = services.apis();  // the registry stays as it is throughout
    bool removed = services.keys->RemoveSession(org, key_name, false);
    services.keys->ResetQuota(key_name, user::SessionState{}, false);
    if (removed) {
      key_log().WithField("status", "ok").Info("Deleted key across all APIs.");
      return Answer{200, "null"};
    }
  } else if (services.keys->RemoveSession(org, key_name, false)) {
    // For a single API the quota goes only after a successful removal, and only on request.
    if (reset_quota) services.keys->ResetQuota(key_name, user::SessionState{}, false);
    FireTokenEvent(events::kEventTokenDeleted, "Key deleted.", org, key_name);
    key_log().WithField("status", "ok").Info("Deleted key.");
    return Deleted(key_name);
  }
  key_log().WithField("status", "fail").Error("Failed to remove the key");
  return ErrorAnswer(400, "Failed to remove the key");
}

// The name is a hash already, which the true passed to the store says. No token event is fired,
// and reset_quota counts only for a single API: the "-1" branch leaves the counter alone.
Answer HandleDeleteHashedKey(const NodeServices& services, const std::string& key_hash,
                             const std::string& api_id, bool reset_quota) {
  std::string org = OrgOfApi(services, api_id);
  if (api_id == "-1") {
    auto world = services.apis();
    if (services.keys->RemoveSession(org, key_hash, true)) return Answer{200, "null"};
  } else if (services.keys->RemoveSession(org, key_hash, true)) {
    if (reset_quota) services.keys->ResetQuota(key_hash, user::SessionState{}, true);
    return Deleted(key_hash);
  }
  return ErrorAnswer(400, "Failed to remove the key");
}

// Passes the answer on unchanged and only adds the log line, with the answer's JSON as the message
// of a failure.
Answer HandleDeleteHashedKeyWithLogs(const NodeServices& services, const std::string& key_hash,
                                     const std::string& api_id, bool reset_quota) {
  Answer answer = HandleDeleteHashedKey(services, key_hash, api_id, reset_quota);
  if (answer.status != 200) {
    ApiLog()
        .WithField("key", config::ObfuscateKey(key_hash))
        .WithField("status", "fail")
        .Error(answer.json);
  } else {
    ApiLog()
        .WithField("key", key_hash)
        .WithField("status", "ok")
        .Info("Deleted hashed key across all APIs.");
  }
  return answer;
}

// Stores a record as received, without applying policies or resetting quotas; only LastUpdated is
// replaced. There is no return value, so a failure shows up in the log alone.
void HandleAddKey(const NodeServices& services, const std::string& key_name,
                  const std::string& key_hash, const std::string& session_json,
                  const std::string& /*api_id*/) {
  auto fail_log = [&] {
    return ApiLog().WithField("key", config::ObfuscateKey(key_name)).WithField("status", "fail");
  };
  user::SessionState session;
  if (auto decoded = record::FromJson(session_json, session); !decoded) {
    fail_log().WithField("err", decoded.error().message).Error("Failed to update key.");
    return;
  }
  session.LastUpdated = NowUnixText();
  bool hashed = config::Global()->HashKeys;
  // The name and the flag must agree: with HashKeys on the record goes under the hash, otherwise
  // under the plain name.
  Status stored = services.keys->UpdateSession(hashed ? key_hash : key_name, session, 0, hashed);
  if (!stored) {
    fail_log().WithField("err", stored.error().message).Error("Failed to update key.");
    return;
  }
  log::Get()
      .WithField("prefix", "RPC")
      .WithField("key", config::ObfuscateKey(key_name))
      .WithField("status", "ok")
      .Info("Updated hashed key in slave storage.");
}

void HandleGlobalAddToSortedSet(const NodeServices& services, const std::string& key,
                                const std::string& value, double score) {
  services.keys->Store()->AddToSortedSet(key, value, score);
}

// The score bounds stay text and are handed to the store unparsed.
Result<storage::ScoredMembers> HandleGetSortedSetRange(const NodeServices& services,
                                                       const std::string& key,
                                                       const std::string& score_from,
                                                       const std::string& score_to) {
  return services.keys->Store()->GetSortedSetRange(key, score_from, score_to);
}

Status HandleRemoveSortedSetRange(const NodeServices& services, const std::string& key,
                                  const std::string& score_from, const std::string& score_to) {
  return services.keys->Store()->RemoveSortedSetRange(key, score_from, score_to);
}

std::string RequestedKey(const platform::http::Request& request) {
  std::string path_name(request.Param("keyName"));
  // With username=true the path holds a user name, and the key is the token made from org_id and
  // that name. POST is left out because HandleAddOrUpdate builds the token itself and would wrap
  // it twice.
  if (request.Query("username") == "true" && request.method != "POST") {
    return session::GenerateToken(request.Query("org_id"), path_name);
  }
  return path_name;
}

bool RetryUnderPathName(const Answer& answer) {
  return answer.status != 200 && !config::Global()->HashKeyFunction.empty();
}

void KeyHandler(const NodeServices& services, platform::http::Request& request,
                platform::http::Response& response) {
  std::string path_name(request.Param("keyName"));
  std::string key_name = RequestedKey(request);
  std::string api_id = request.Query("api_id");
  // Any non-empty value switches this on, even "false".
  bool hashed = !request.Query("hashed").empty();
  auto conf = config::Global();
  auto run = [&](const std::string& name) -> std::optional<Answer> {
    if (request.method == "GET") {
      if (!name.empty()) return HandleGetDetail(services, name, api_id, hashed);
      if (conf->HashKeys && !conf->EnableHashedKeysListing) {
        return ErrorAnswer(404,
                           "Hashed key listing is disabled in config "
                           "(enable_hashed_keys_listing)");
      }
      // With hashed keys the filter is dropped and the listing covers all names.
      return HandleGetAllKeys(services, conf->HashKeys ? "" : request.Query("filter"));
    }
    if (request.method == "PUT" || request.method == "POST") {
      return HandleAddOrUpdate(services, name, request, hashed);
    }
    if (request.method == "DELETE") {
      // Deletions over HTTP always ask for the quota reset.
      return hashed ? HandleDeleteHashedKeyWithLogs(services, name, api_id, true)
                    : HandleDeleteKey(services, name, api_id, true);
    }
    // No answer marks a method that is not handled, which KeyHandler turns into the
    // method-not-allowed reply.
    return std::nullopt;
  };
  auto answer = run(key_name);
  if (!answer) return MethodNotAllowedHandler(response);
  // A POST is not repeated, since each run is a creation, and neither is a listing, which has no
  // key name.
  bool retried = (request.method == "GET" && !key_name.empty()) || request.method == "PUT" ||
                 request.method == "DELETE";
  // The path name can differ from key_name only for username requests; otherwise this repeats the
  // same call. The second answer replaces the first even if it fails as well.
  if (retried && RetryUnderPathName(*answer)) answer = run(path_name);
  DoJSONWrite(response, *answer);
}

}  // namespace orv::gatewaylib::controlapi
