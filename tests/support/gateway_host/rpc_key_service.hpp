/*
 * Answers a node's RPC calls from one Redis connection and a little state in memory. The
 * constructor builds a table from function name to lambda; the key functions' lambdas unpack the
 * request, send their commands through one helper that turns Redis error replies into failures,
 * and pack the result as an RPC value. The definitions stay as given at construction, while
 * key-space updates wait in a locked queue that the test fills and the node's polls empty, one
 * batch a call.
 */
#pragma once
// The management service's end of a worker node's RPC link with its key functions over a Redis
// of its own (the service's, not the node's): "GetKey", "SetKey" (with its time-out), "GetExp",
// "DeleteKey" (true only when the key was there), "DeleteRawKey", "DeleteKeys",
// "GetKeysAndValues(WithFilter)" and "AppendToSet" act on that Redis as the names say; the node
// gets the definitions it is given, and each key-space update queued, once.
//
//   RpcKeyService service(redis_.address(), definitions_json);
//   ... node with slave_options.connection_string = service.address() ...
//   service.QueueKeySpaceUpdate({token + ":oa:oAuthRevokeToken"});
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/rpc/records.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/remote_functions_service.hpp"

namespace orv::test_support {

// The handlers capture this, so the object must stay in place while calls can arrive; its mutex
// member already rules out copying and moving.
class RpcKeyService {
 public:
  using Value = gatewaylib::rpc::Value;

  RpcKeyService(const std::string& redis_address, std::string definitions)
      : redis_(Connect(redis_address)),
        definitions_(std::move(definitions)),
        service_({{"GetKey",
                   [this](const Value& key) -> Result<Value> {
                     auto reply = Do({"GET", Text(key)});
                     if (!reply) return std::unexpected(reply.error());
                     // Only an absent key fails here; a key that holds an empty string is answered
                     // with that string.
                     if (reply->IsNil()) return Fail("key not found");
                     return Value(reply->str);
                   }},
                  {"SetKey",
                   [this](const Value& request) -> Result<Value> {
                     gatewaylib::apidef::InboundData in;
                     if (auto ok = gatewaylib::rpc::FromValue(request, in); !ok) {
                       return std::unexpected(ok.error());
                     }
                     platform::redis::Command set{"SET", in.KeyName, in.SessionState};
                     // A zero or negative time-out stores the key without an expiry, and a plain
                     // SET also drops any expiry the key had before.
                     if (in.Timeout > 0) {
                       set.push_back("EX");
                       set.push_back(std::to_string(in.Timeout));
                     }
                     auto reply = Do(set);
                     if (!reply) return std::unexpected(reply.error());
                     return Value();
                   }},
                  {"GetExp",
                   [this](const Value& key) -> Result<Value> {
                     auto reply = Do({"TTL", Text(key)});
                     if (!reply) return std::unexpected(reply.error());
                     // Redis's own special values pass through unchanged: -1 for a key without
                     // expiry, -2 for a key that is not there.
                     return Value(reply->integer);
                   }},
                  {"DeleteKey", [this](const Value& key) { return Delete({Text(key)}); }},
                  {"DeleteRawKey", [this](const Value& key) { return Delete({Text(key)}); }},
                  {"DeleteKeys",
                   [this](const Value& keys) {
                     platform::redis::Command names;
                     // A request that is not a list leaves the names empty, which is answered
                     // false without asking Redis.
                     if (const auto* list = keys.AsList()) {
                       for (const auto& key : *list) names.push_back(Text(key));
                     }
                     return Delete(std::move(names));
                   }},
                  {"GetKeysAndValues", [this](const Value& search) { return Pairs(Text(search)); }},
                  {"GetKeysAndValuesWithFilter",
                   [this](const Value& search) { return Pairs(Text(search)); }},
                  {"AppendToSet",
                   [this](const Value& request) -> Result<Value> {
                     gatewaylib::apidef::InboundData in;
                     if (auto ok = gatewaylib::rpc::FromValue(request, in); !ok) {
                       return std::unexpected(ok.error());
                     }
                     // The values go into a Redis list, not a set: order is kept and a value
                     // appended twice is there twice.
                     auto reply = Do({"RPUSH", in.KeyName, in.Value});
                     if (!reply) return std::unexpected(reply.error());
                     return Value();
                   }},
                  {"GetApiDefinitions",
                   [this](const Value&) -> Result<Value> { return Value(definitions_); }},
                  {"GetPolicies", [](const Value&) -> Result<Value> { return Value("[]"); }},
                  {"CheckReload", [](const Value&) -> Result<Value> { return Value(false); }},
                  {"GetKeySpaceUpdate", [this](const Value&) -> Result<Value> {
                     std::lock_guard lock(mu_);
                     if (updates_.empty()) return Value();
                     gatewaylib::rpc::ValueList entries;
                     // The strings are moved out before the batch is popped. With two batches
                     // queued, two polls get one each and the third gets the empty value.
                     for (auto& entry : updates_.front()) entries.emplace_back(std::move(entry));
                     updates_.pop_front();
                     return Value(std::move(entries));
                   }}}) {}

  // The RPC endpoint for the node's connection string, not the Redis address given to the
  // constructor.
  std::string address() { return service_->address(); }
  // Handed to the node at its next key-space poll.
  void QueueKeySpaceUpdate(std::vector<std::string> entries) {
    std::lock_guard lock(mu_);
    updates_.push_back(std::move(entries));
  }
  // The requests one function received, in order.
  std::vector<Value> RequestsOf(const std::string& name) { return service_.RequestsOf(name); }

 private:
  static std::shared_ptr<platform::redis::Client> Connect(const std::string& address) {
    platform::redis::Options options;
    options.addrs = {address};
    return platform::redis::NewClient(options);
  }
  static std::string Text(const Value& value) {
    // A value that is not text becomes the empty string, so such a request acts on the key with
    // the empty name instead of failing.
    const std::string* text = value.AsText();
    return text ? *text : std::string();
  }
  Result<platform::redis::Reply> Do(const platform::redis::Command& command) {
    auto reply = redis_->Do(command);
    // Error replies become failures here, so callers need only one check before they read the
    // reply.
    if (reply && reply->IsError()) return Fail(reply->str);
    return reply;
  }
  Result<Value> Delete(platform::redis::Command keys) {
    // DEL without a key is an error in Redis, so an empty list is answered before the command is
    // built.
    if (keys.empty()) return Value(false);
    keys.insert(keys.begin(), "DEL");
    auto reply = Do(keys);
    if (!reply) return std::unexpected(reply.error());
    // DEL returns how many keys it removed: three names of which one existed give 1, hence true.
    return Value(reply->integer > 0);
  }
  Result<Value> Pairs(const std::string& pattern) {
    auto names = Do({"KEYS", pattern});
    if (!names) return std::unexpected(names.error());
    gatewaylib::apidef::KeysValuesPair pairs{{}, {}};
    for (const auto& name : names->elements) {
      auto value = Do({"GET", name.str});
      // A key that expired since KEYS, or holds a list or another type GET refuses, is left out of
      // both lists, so Keys[i] still belongs to Values[i].
      if (!value || value->IsNil()) continue;
      pairs.Keys.push_back(name.str);
      pairs.Values.push_back(value->str);
    }
    return gatewaylib::rpc::ToValue(pairs);
  }

  std::shared_ptr<platform::redis::Client> redis_;
  std::string definitions_;
  // Guards updates_ alone; definitions_ does not change after construction.
  std::mutex mu_;
  std::deque<std::vector<std::string>> updates_;
  // Declared last so that it is built after, and destroyed before, the members its handlers use.
  RemoteFunctionsService service_;
};

}  // namespace orv::test_support
