/*
 * Turns key-store operations into named remote calls. Most operations that take a key build the
 * stored name with FixKey or use the key as given, then go through Remote, which handles errors
 * and the repeated login; the answer is then unpacked into the type the caller expects, or
 * replaced by a fallback. Reads by key meet in GetRawKey, the one place that consults the result
 * cache. Sorted-set operations go to a separate store when one is configured.
 */
#include "gatewaylib/rpc/storage_handler.hpp"

#include <fmt/format.h>

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/rpc/records.hpp"
#include "gatewaylib/rpc/remote_functions.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::rpc {
namespace {

orv::log::Entry StorageLog() { return orv::log::Get().WithField("prefix", "rpc-storage"); }

// Used for log lines and for the details of error events, so that neither carries a full key.
std::string Masked(std::string_view key) { return config::ObfuscateKey(key); }

// Gives one comma-separated text for logs and event details: {"a", "b"} becomes "a,b". Keys are
// passed with masked set; API tags, which are not keys, without it.
std::string Joined(const std::vector<std::string>& items, bool masked) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += masked ? Masked(item) : item;
  }
  return out;
}

// Whole microseconds, the fraction cut off: 1.5 ms reads "1500µs".
std::string Elapsed(Clock::time_point since) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
  return fmt::format("{}µs", us);
}

// Callers name only the fields their function needs; the others keep the defaults of InboundData.
Value Inbound(apidef::InboundData data) { return ToValue(data); }

// An answer of the wrong type cannot be used: logged, then the operation's fallback.
void WrongAnswer(std::string_view function, const Value& answer) {
  // Logs the kind of the answer and not its content, which may be session data.
  StorageLog()
      .WithField("function", std::string(function))
      .WithField("answer", KindName(answer))
      .Error("RPC answer of an unexpected type");
}

}  // namespace

// settings.link must be set before an operation that calls the service, since Connect and Remote
// dereference it without a check.
RPCStorageHandler::RPCStorageHandler(RPCStorageSettings settings) : settings_(std::move(settings)) {
  // Done before any call can be made, because requests such as InboundData and answers such as
  // KeysValuesPair are converted as registered records.
  RegisterRemoteRecords();
  // From here on the cache pointer is never null, so Cache() and GetRawKey can use it unchecked. A
  // cache passed in is not owned and must outlive the handler.
  if (!settings_.cache) settings_.cache = &own_cache_;
}

// The whole message must match; a longer text that merely contains the phrase counts as an
// ordinary error and causes no login.
bool RPCStorageHandler::IsAccessError(const Error& error) { return error.message == kAccessDenied; }

// Builds the name under which the service stores a key: with prefix "apikey-" and no hashing,
// "abc" becomes "apikey-abc". Only the key part is hashed, so the prefix stays readable and
// GetKeysAndValues can still search by it. Applying it twice would add the prefix twice, so pass
// it only names that have not been through it.
std::string RPCStorageHandler::FixKey(const std::string& key) const {
  std::string fixed = settings_.key_prefix + (settings_.hash_keys ? storage::HashStr(key) : key);
  StorageLog().Debug("Input key was: " + Masked(fixed));
  return fixed;
}

// Success means only that the call came back: the value may still be nil or of another type, and
// each caller has to check that.
Result<Value> RPCStorageHandler::Remote(std::string_view function, const Value& request,
                                        const Details& details) {
  RpcLink& link = *settings_.link;
  auto answer = link.CallTimeout(function, request, kCallTimeout);
  if (answer) return answer;
  // Emitted before the repeat is tried, so a call that succeeds after the new login still leaves
  // one error event, and one refused twice leaves two.
  link.EmitErrorEvent("gorpcDispatcherClientCall", std::string(function), answer.error().message,
                      details);
  // Refused: log in again and repeat once; a second refusal is the caller's failure.
  if (!IsAccessError(answer.error()) || !link.Login()) return answer;
  // Only a refused call gets here. Timeouts and other errors were returned above, so an increment
  // whose answer was lost is not sent again from here. The second answer is not tested for
  // refusal, which keeps this from looping.
  answer = link.CallTimeout(function, request, kCallTimeout);
  if (!answer) {
    link.EmitErrorEvent("gorpcDispatcherClientCall", std::string(function), answer.error().message,
                        details);
  }
  return answer;
}

bool RPCStorageHandler::Connect() {
  return settings_.link->Connect(settings_.link_options, settings_.link_hooks);
}

void RPCStorageHandler::AddToSet(const std::string&, const std::string&) {
  StorageLog().Error("RPCStorageHandler.AddToSet - Not implemented");
}

void RPCStorageHandler::AddToSortedSet(const std::string& key, const std::string& value,
                                       double score) {
  // The key goes over as given, without FixKey; naming it is left to the store that receives it.
  // The other sorted-set operations do the same.
  if (settings_.sorted_sets) return settings_.sorted_sets->AddToSortedSet(key, value, score);
  StorageLog().Error("RPCStorageHandler.AddToSortedSet - no sorted-set store");
}

Result<storage::ScoredMembers> RPCStorageHandler::GetSortedSetRange(const std::string& key,
                                                                    const std::string& from,
                                                                    const std::string& to) {
  if (settings_.sorted_sets) return settings_.sorted_sets->GetSortedSetRange(key, from, to);
  StorageLog().Error("RPCStorageHandler.GetSortedSetRange - no sorted-set store");
  // An empty success, not an error: callers cannot tell a missing store from an empty range.
  return storage::ScoredMembers{};
}

Status RPCStorageHandler::RemoveSortedSetRange(const std::string& key, const std::string& from,
                                               const std::string& to) {
  if (settings_.sorted_sets) return settings_.sorted_sets->RemoveSortedSetRange(key, from, to);
  StorageLog().Error("RPCStorageHandler.RemoveSortedSetRange - no sorted-set store");
  return {};
}

Status RPCStorageHandler::RemoveFromSortedSet(const std::string& key, const std::string& member) {
  if (settings_.sorted_sets) return settings_.sorted_sets->RemoveFromSortedSet(key, member);
  StorageLog().Error("RPCStorageHandler.RemoveFromSortedSet - no sorted-set store");
  return {};
}

// The key is sent without FixKey, so callers pass the full stored name. The outcome is dropped; a
// failure shows only as the error event from Remote.
void RPCStorageHandler::AppendToSet(const std::string& key, const std::string& value) {
  (void)Remote("AppendToSet", Inbound({.KeyName = key, .Value = value}),
               {{"keyName", Masked(key)}});
}

// Like AppendToSet, sends the key as given and reports nothing back.
void RPCStorageHandler::Decrement(const std::string& key) {
  StorageLog().Warning("Decrement called");
  (void)Remote("Decrement", Value(key), {{"keyName", Masked(key)}});
}

bool RPCStorageHandler::DeleteAllKeys() {
  StorageLog().Warning("Not implementated");
  return false;
}

// True only when the service answered with the boolean true. A failed call, a false and an answer
// of another type all give false, so false does not prove that the key is still there.
bool RPCStorageHandler::DeleteKey(const std::string& key) {
  StorageLog().Debug("DEL Key was: " + Masked(key));
  std::string fixed = FixKey(key);
  StorageLog().Debug("DEL Key became: " + Masked(fixed));
  auto answer = Remote("DeleteKey", Value(fixed),
                       {{"keyName", Masked(key)}, {"fixedKeyName", Masked(fixed)}});
  if (!answer) return false;
  const bool* ok = answer->AsBool();
  return ok && *ok;
}

bool RPCStorageHandler::DeleteKeys(const std::vector<std::string>& keys) {
  // Nothing to delete counts as success and costs no remote call.
  if (keys.empty()) {
    StorageLog().Debug("RPCStorageHandler called DEL - Nothing to delete");
    return true;
  }
  std::vector<std::string> fixed;
  ValueList list;
  for (const auto& key : keys) {
    fixed.push_back(FixKey(key));
    // Copies the name, since fixed is still needed for the log and the event details after list
    // has been moved into the request.
    list.emplace_back(fixed.back());
  }
  StorageLog().Debug("Deleting: " + Joined(fixed, true));
  auto answer = Remote("DeleteKeys", Value(std::move(list)),
                       {{"keys", Joined(keys, true)}, {"asInterface", Joined(fixed, true)}});
  if (!answer) return false;
  const bool* ok = answer->AsBool();
  return ok && *ok;
}

// Takes the name exactly as stored; a key without its prefix, or not hashed where hashing is on,
// would name a different entry.
bool RPCStorageHandler::DeleteRawKey(const std::string& key) {
  auto answer = Remote("DeleteRawKey", Value(key), {{"keyName", Masked(key)}});
  if (!answer) return false;
  const bool* ok = answer->AsBool();
  return ok && *ok;
}

bool RPCStorageHandler::DeleteScanMatch(const std::string&) {
  StorageLog().Error("RPCStorageHandler.DeleteScanMatch - Not implemented");
  return false;
}

Result<bool> RPCStorageHandler::Exists(const std::string&) {
  StorageLog().Error("Not implemented");
  // A plain false, not an error, so callers must not take it as proof that the key is absent.
  return false;
}

std::vector<std::string> RPCStorageHandler::GetAndDeleteSet(const std::string&) {
  StorageLog().Error(
      "RPCStorageHandler.GetAndDeleteSet - Not implemented, please disable your purger");
  return {};
}

// Every failure comes out as ErrKeyNotFound, so a caller cannot tell a lost link from a missing
// key; the log holds the real reason.
Result<std::int64_t> RPCStorageHandler::GetExp(const std::string& key) {
  StorageLog().Debug("GetExp called");
  std::string fixed = FixKey(key);
  auto answer =
      Remote("GetExp", Value(fixed), {{"keyName", Masked(key)}, {"fixedKeyName", Masked(fixed)}});
  if (!answer) {
    StorageLog().Error("Error trying to get TTL: " + answer.error().message);
    return std::unexpected(storage::ErrKeyNotFound());
  }
  std::int64_t seconds = 0;
  // FromValue fills seconds only if the answer converts to an integer; otherwise the answer is
  // logged and treated as a missing key.
  if (!FromValue(*answer, seconds)) {
    WrongAnswer("GetExp", *answer);
    return std::unexpected(storage::ErrKeyNotFound());
  }
  return seconds;
}

Result<std::string> RPCStorageHandler::GetKey(const std::string& key) {
  auto start = Clock::now();
  // The name is fixed before the cache is reached, so entries are held under stored names and
  // GetKey shares them with direct callers of GetRawKey.
  auto value = GetRawKey(FixKey(key));
  StorageLog().Debug("GetKey took " + Elapsed(start));
  return value;
}

Result<std::string> RPCStorageHandler::TakeKey(const std::string& key) {
  // This read may be served from the cache and so proves nothing about the key still existing. The
  // deletion below goes to the service, and its answer decides who gets the value.
  auto value = GetKey(key);
  if (!value) return value;
  // Of two callers that read the value, only the one whose deletion removed the key has it.
  if (!DeleteKey(key)) return std::unexpected(storage::ErrKeyNotFound());
  return value;
}

std::string RPCStorageHandler::GetKeyPrefix() {
  StorageLog().Error("RPCStorageHandler.GetKeyPrefix - Not implemented");
  return {};
}

std::vector<std::string> RPCStorageHandler::GetKeys(const std::string&) {
  StorageLog().Error("RPCStorageHandler.GetKeys - Not Implemented");
  return {};
}

// Rebuilds a map from the two parallel lists of the answer, matching key i with value i. With
// prefix "apikey-", the key "apikey-abc" is returned as "abc". If two keys end up equal, the later
// value replaces the earlier.
std::map<std::string, std::string> RPCStorageHandler::PairsWithoutPrefix(
    const Value& answer, std::string_view function) {
  apidef::KeysValuesPair pairs;
  // Fewer values than keys would make the loop read past the end of Values, so the whole answer is
  // rejected; surplus values are ignored.
  if (!FromValue(answer, pairs) || pairs.Values.size() < pairs.Keys.size()) {
    WrongAnswer(function, answer);
    return {};
  }
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < pairs.Keys.size(); ++i) {
    std::string key = pairs.Keys[i];
    // Removes the first occurrence only; a key without the prefix is kept whole.
    if (auto at = key.find(settings_.key_prefix);
        at != std::string::npos && !settings_.key_prefix.empty()) {
      key.erase(at, settings_.key_prefix.size());
    }
    out[key] = pairs.Values[i];
  }
  return out;
}

// Asks for every name that starts with the prefix: "apikey-" is sent as "apikey-*". An empty map
// may mean no matches or a failed call.
std::map<std::string, std::string> RPCStorageHandler::GetKeysAndValues() {
  auto answer = Remote("GetKeysAndValues", Value(settings_.key_prefix + "*"), {});
  if (!answer) return {};
  return PairsWithoutPrefix(*answer, "GetKeysAndValues");
}

std::map<std::string, std::string> RPCStorageHandler::GetKeysAndValuesWithFilter(
    const std::string& filter) {
  std::string search =
      settings_.key_prefix + (settings_.hash_keys ? storage::HashStr(filter) : filter) + "*";
  StorageLog().Debug("[STORE] Getting list by: " + search);
  auto answer = Remote("GetKeysAndValuesWithFilter", Value(search), {{"searchStr", search}});
  if (!answer) return {};
  return PairsWithoutPrefix(*answer, "GetKeysAndValuesWithFilter");
}

Result<std::vector<std::string>> RPCStorageHandler::GetListRange(const std::string&, std::int64_t,
                                                                 std::int64_t) {
  StorageLog().Error("Not implemented");
  return std::vector<std::string>{};
}

// Returns the value of the first key that can be read, as a list of one, and does not ask for the
// rest: for {a, b, c} with a missing and b present, the result is b's value and c is never
// requested. If all fail, the error of the last key is returned; an empty input gives an empty
// list.
Result<std::vector<std::string>> RPCStorageHandler::GetMultiKey(
    const std::vector<std::string>& keys) {
  Error last;
  for (const auto& key : keys) {
    auto value = GetKey(key);
    if (value) return std::vector<std::string>{*value};
    last = value.error();
  }
  if (keys.empty()) return std::vector<std::string>{};
  return std::unexpected(last);
}

// Expects the full stored name, which is also the cache key. A cache hit returns without touching
// the link.
Result<std::string> RPCStorageHandler::GetRawKey(const std::string& key) {
  if (settings_.enable_rpc_cache) {
    StorageLog().Debug("Using cache for: " + Masked(key));
    auto cached = settings_.cache->Get(key);
    StorageLog().Debug(std::string("--> Found? ") + (cached ? "true" : "false"));
    if (cached) return *cached;
  }
  auto answer = Remote("GetKey", Value(key), {{"keyName", Masked(key)}});
  if (!answer) {
    StorageLog().Debug("Error trying to get value:" + answer.error().message);
    return std::unexpected(storage::ErrKeyNotFound());
  }
  const std::string* text = answer->AsText();
  if (!text) {
    WrongAnswer("GetKey", *answer);
    return std::unexpected(storage::ErrKeyNotFound());
  }
  // Only texts are cached. Failures are not, so the next read of a missing key asks the service
  // again.
  if (settings_.enable_rpc_cache) settings_.cache->Set(key, *text);
  return *text;
}

storage::WindowHits RPCStorageHandler::GetRollingWindow(const std::string&, std::int64_t, bool) {
  StorageLog().Warning("Not Implemented!");
  return {};
}

Result<std::map<std::string, std::string>> RPCStorageHandler::GetSet(const std::string&) {
  StorageLog().Error("RPCStorageHandler.GetSet - Not implemented");
  return std::map<std::string, std::string>{};
}

// The key is sent as given, without FixKey. A result of 0 may be a count or a failed call, and
// callers that compare it with a limit have to allow for both.
std::int64_t RPCStorageHandler::IncrememntWithExpire(const std::string& key, std::int64_t expire) {
  auto answer = Remote("IncrememntWithExpire", Inbound({.KeyName = key, .Expire = expire}),
                       {{"keyName", Masked(key)}});
  std::int64_t count = 0;
  // Nil is handled ahead of the conversion, so it gets its own warning and is not logged as an
  // answer of the wrong type.
  if (!answer || answer->IsNil()) {
    StorageLog().Warning("RPC increment returned nil value, returning 0");
    return 0;
  }
  if (!FromValue(*answer, count)) {
    WrongAnswer("IncrememntWithExpire", *answer);
    return 0;
  }
  return count;
}

Status RPCStorageHandler::RemoveFromList(const std::string&, const std::string&) {
  StorageLog().Error("Not implemented");
  return {};
}

void RPCStorageHandler::RemoveFromSet(const std::string&, const std::string&) {
  StorageLog().Error("RPCStorageHandler.RemoveFromSet - Not implemented");
}

Status RPCStorageHandler::SetExp(const std::string&, std::int64_t) {
  StorageLog().Error("RPCStorageHandler.SetExp - Not Implemented");
  return {};
}

// Unlike the readers, hands the original error on to the caller. The content of a successful
// answer is not examined, so success means that the call completed.
Status RPCStorageHandler::SetKey(const std::string& key, const std::string& value,
                                 std::int64_t ttl_seconds) {
  auto start = Clock::now();
  std::string fixed = FixKey(key);
  // The lifetime in seconds travels unchanged in Timeout; no value of it is checked or adjusted
  // here.
  auto answer =
      Remote("SetKey", Inbound({.KeyName = fixed, .SessionState = value, .Timeout = ttl_seconds}),
             {{"keyName", Masked(key)}, {"fixedKeyName", Masked(fixed)}});
  if (!answer) {
    StorageLog().Debug("Error trying to set value:" + answer.error().message);
    return std::unexpected(answer.error());
  }
  StorageLog().Debug("SetKey took " + Elapsed(start));
  return {};
}

// The service has no function of its own for raw keys: the raw name goes through "SetKey"
// unchanged (no prefix, no hash), so that the write is not lost.
Status RPCStorageHandler::SetRawKey(const std::string& key, const std::string& value,
                                    std::int64_t ttl_seconds) {
  auto answer =
      Remote("SetKey", Inbound({.KeyName = key, .SessionState = value, .Timeout = ttl_seconds}),
             {{"keyName", Masked(key)}});
  if (!answer) {
    StorageLog().Debug("Error trying to set value:" + answer.error().message);
    return std::unexpected(answer.error());
  }
  return {};
}

// The key is sent as given, and the value override and pipeline flag are ignored. The service
// returns only a number, so count is the one field of the result that is filled.
storage::WindowHits RPCStorageHandler::SetRollingWindow(const std::string& key, std::int64_t per,
                                                        const std::string&, bool) {
  auto start = Clock::now();
  auto answer = Remote("SetRollingWindow", Inbound({.KeyName = key, .Per = per, .Expire = -1}),
                       {{"keyName", Masked(key)}, {"per", std::to_string(per)}});
  StorageLog().Debug("SetRollingWindow took " + Elapsed(start));
  // A failed call and a nil answer look the same to the caller: a default WindowHits.
  if (!answer || answer->IsNil()) {
    StorageLog().Warning("RPC Handler: SetRollingWindow() returned nil, returning 0");
    return {};
  }
  storage::WindowHits hits;
  if (!FromValue(*answer, hits.count)) {
    WrongAnswer("SetRollingWindow", *answer);
    return {};
  }
  return hits;
}

// Returns the service's text without parsing it. Empty stands for a failed call, a nil answer or
// one of the wrong type, so it must not be read as a list with no definitions.
std::string RPCStorageHandler::GetApiDefinitions(const std::string& org_id,
                                                 const std::vector<std::string>& tags) {
  apidef::DefRequest request{org_id, record::NullableList<std::string>(tags)};
  auto answer = Remote("GetApiDefinitions", ToValue(request),
                       {{"orgId", org_id}, {"tags", Joined(tags, false)}});
  if (!answer) return {};
  StorageLog().Debug("API Definitions retrieved");
  // Tested before AsText so that nil is logged as a warning and not as a type error.
  if (answer->IsNil()) {
    StorageLog().Warning("RPC Handler: GetApiDefinitions() returned nil, returning empty string");
    return {};
  }
  if (const std::string* text = answer->AsText()) return *text;
  WrongAnswer("GetApiDefinitions", *answer);
  return {};
}

// Same handling as GetApiDefinitions, except that a nil answer is passed over without a log line.
std::string RPCStorageHandler::GetPolicies(const std::string& org_id) {
  auto answer = Remote("GetPolicies", Value(org_id), {{"orgId", org_id}});
  if (!answer || answer->IsNil()) return {};
  if (const std::string* text = answer->AsText()) return *text;
  WrongAnswer("GetPolicies", *answer);
  return {};
}

Status RPCStorageHandler::StartPubSubHandler(const std::string&) {
  StorageLog().Warning("RPCStorageHandler.StartPubSubHandler - NO PUBSUB DEFINED");
  // Reports success although nothing was subscribed, so callers cannot use the status to learn
  // whether messages will arrive. Publish behaves likewise.
  return {};
}

Status RPCStorageHandler::Publish(const std::string&, const std::string&) {
  StorageLog().Warning("RPCStorageHandler.Publish - NO PUBSUB DEFINED");
  return {};
}

}  // namespace orv::gatewaylib::rpc
