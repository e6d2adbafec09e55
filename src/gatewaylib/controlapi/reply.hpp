#pragma once
// The control API's answers: its reply records, and the writer, status replies and method
// filter it shares with the gateway's other endpoints.
#include <string>
#include <vector>

#include "gatewaylib/systemapi/instrumentation.hpp"
#include "gatewaylib/systemapi/reply.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::controlapi {

using systemapi::AddSecureAndCacheHeaders;
using systemapi::AllowMethods;
using systemapi::Answer;
using systemapi::ApiStatusMessage;
using systemapi::DoJSONWrite;
using systemapi::ErrorAnswer;
using systemapi::Instrumentation;
using systemapi::MethodNotAllowedHandler;
using systemapi::OkAnswer;
using systemapi::Reply;

struct ApiModifyKeySuccess {
  std::string Key;
  std::string Status;
  std::string Action;  // "added", "modified", "updated" or "deleted"
  std::string KeyHash;
};
ORV_RECORD(ApiModifyKeySuccess, (Key, "key"), (Status, "status"), (Action, "action"),
           (KeyHash, "key_hash", OmitEmpty()));

struct ApiAllKeys {
  std::vector<std::string> APIKeys;
};
ORV_RECORD(ApiAllKeys, (APIKeys, "keys"));

}  // namespace orv::gatewaylib::controlapi
