/*
 * Loads security policies from a JSON file, the dashboard's HTTP list or the RPC source, and
 * publishes them as one read-only map shared by the whole process. SyncPolicies picks the source
 * from the configuration, and a loader hands back either a complete map or a failure, so a list
 * that broke off half way is not installed. A new map replaces the old one in a single store, and
 * only when it holds at least one policy. The dashboard path also moves the node's service nonce
 * forward: the stored nonce goes out with the request, and the one in the reply takes its place
 * once the whole list has decoded.
 */
#include "gatewaylib/session/policies.hpp"

#include <fstream>
#include <sstream>

#include "gatewaylib/config/node_registration.hpp"
#include "gatewaylib/config/service_nonce.hpp"
#include "gatewaylib/session/rpc_policies.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"
#include "lib/snapshot/latest.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::session {
namespace {

log::Entry PolicyLog() { return log::Get().WithField("prefix", "policy"); }

// Created on first use and seeded with an empty map, so Policies() has a map to read before the
// first sync.
snapshot::Latest<PolicyMap>& Current() {
  static snapshot::Latest<PolicyMap> current(std::make_shared<const PolicyMap>());
  return current;
}

// The key argument must already be lower case, since only the object's own keys are folded:
// "Nonce" is found by "nonce". The result points into the object and is valid only while that
// object lives and is not changed. A discarded parse is not an object, so it gives null here.
const record::Json* FindFolded(const record::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (record::ToLowerAscii(it.key()) == key) return &it.value();
  }
  return nullptr;
}

}  // namespace

Result<user::Policy> DecodeDBPolicy(const record::Json& stored) {
  if (!stored.is_object()) return Fail("policy is not a JSON object", ErrorKind::kInvalidArgument);
  // Worked on as a copy, because the access rights are cut out before the rest is decoded and the
  // caller's value is const.
  record::Json rest = stored;
  // Starts as an empty object so that a policy without access rights decodes to none instead of
  // failing.
  record::Json rights = record::Json::object();
  for (auto it = rest.begin(); it != rest.end(); ++it) {
    if (record::ToLowerAscii(it.key()) == "access_rights") {
      rights = it.value();
      // The rights must leave the object before the policy is decoded, because their stored form
      // is a different type from the one user::Policy holds. Erasing invalidates the iterator, so
      // the loop has to end here.
      rest.erase(it);
      break;
    }
  }
  user::Policy policy;
  if (auto decoded = record::FromJsonValue(rest, policy); !decoded) {
    return std::unexpected(decoded.error());
  }
  std::map<std::string, user::DBAccessDefinition> db_rights;
  if (auto decoded = record::FromJsonValue(rights, db_rights); !decoded) {
    return std::unexpected(decoded.error());
  }
  // Converts each stored right to the regular form under the same API id, which is the only way
  // rights reach the policy here.
  for (const auto& [api_id, right] : db_rights) policy.AccessRights[api_id] = right.ToRegularAD();
  return policy;
}

std::optional<PolicyMap> LoadPoliciesFromFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    PolicyLog().Error("Couldn't open policy file: " + path);
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  PolicyMap policies;
  if (auto decoded = record::FromJson(text.str(), policies); !decoded) {
    PolicyLog().Error("Couldn't unmarshal policies: " + decoded.error().message);
    return std::nullopt;
  }
  return policies;
}

std::optional<PolicyMap> LoadPoliciesFromDashboard(const std::string& endpoint,
                                                   const std::string& secret,
                                                   bool allow_explicit) {
  platform::curl::HttpRequest request;
  request.url = endpoint;
  // Held until the function returns, so reading the nonce, sending it and storing its successor
  // all happen under one hold. Taking it after the headers are built would leave the nonce read
  // outside it.
  auto chain = config::HoldNonceChain();
  request.headers = {{"Authorization", secret},
                     {"X-Orv-Nodeid", config::NodeID()},
                     {"X-Orv-Nonce", config::ServiceNonce()}};
  PolicyLog().Info("Calling dashboard service for policy list");
  auto response = platform::curl::Perform(request);
  if (!response) {
    log::Get().Base().Error("Policy request failed: " + response.error().message);
    return std::nullopt;
  }
  if (response->status == 403) {
    log::Get().Base().Error("Policy request login failure, Response was: " + response->body);
    config::ReLogin();
    return std::nullopt;
  }
  auto reply = record::ParseJsonOrDiscarded(response->body);
  const record::Json* message = FindFolded(reply, "message");
  const record::Json* nonce = FindFolded(reply, "nonce");
  // The nonce may be absent, but one that is present must be a string, or the get<std::string>()
  // further down would throw. A body that is not JSON leaves both pointers null and also ends
  // here.
  if (reply.is_discarded() || !message || !message->is_array() || (nonce && !nonce->is_string())) {
    log::Get().Base().Error("Failed to decode policy body: not a policy list");
    return std::nullopt;
  }
  PolicyMap policies;
  for (const auto& stored : *message) {
    auto policy = DecodeDBPolicy(stored);
    if (!policy) {
      log::Get().Base().Error("Failed to decode policy body: " + policy.error().message);
      // One policy that does not decode drops the whole list, and the stored nonce stays as it
      // was.
      return std::nullopt;
    }
    std::string id = policy->MID.Hex();
    if (allow_explicit && !policy->ID.empty()) id = policy->ID;
    // The policy's own ID is overwritten with the map key so that the two agree. With explicit ids
    // allowed, a policy whose "id" is "explicit" is stored under that name; otherwise the hex of
    // its "_id" is used for both.
    policy->ID = id;
    if (policies.contains(id)) {
      PolicyLog()
          .WithFields({{"policyID", id}, {"OrgID", policy->OrgID}})
          .Warning("--> Skipping policy, new item has a duplicate ID!");
      continue;
    }
    policies.emplace(id, std::move(*policy));
  }
  // Reached only after every policy decoded. A reply without a nonce clears the stored one.
  config::SetServiceNonce(nonce ? nonce->get<std::string>() : "");
  log::Get().Base().Debug("Loading Policies Finished: Nonce Set: " + config::ServiceNonce());
  PolicyLog().Info("Processing policy list");
  return policies;
}

std::shared_ptr<const PolicyMap> Policies() { return Current().Load(); }

// Wraps the map in a new object on each call, even when the content is the same. CachedSession
// compares maps by address, so installing a map also makes cached sessions merge their policies
// again; readers still holding the old map keep it alive.
void SetPolicies(PolicyMap policies) {
  Current().Store(std::make_shared<const PolicyMap>(std::move(policies)));
}

Result<std::size_t> SyncPolicies(const config::Config& conf, const RpcPolicySource* rpc) {
  PolicyLog().Info("Loading policies");
  std::optional<PolicyMap> found;
  std::optional<Error> rpc_error;
  const auto& source = conf.Policies;
  if (source.PolicySource == "rpc") {
    PolicyLog().Debug("Using Policies from RPC");
    if (!rpc) {
      return Fail("policies over RPC are not available on this node",
                  ErrorKind::kFailedPrecondition);
    }
    auto loaded = LoadPoliciesFromRPC(conf.SlaveOptions.RPCKey, *rpc);
    if (loaded) {
      found = std::move(*loaded);
    } else {
      // Kept until the count has been logged, then returned in place of the general "could not be
      // loaded" error.
      rpc_error = loaded.error();
    }
  } else if (source.PolicySource == "service") {
    if (source.PolicyConnectionString.empty()) {
      return Fail("No connection string or node ID present. Failing.",
                  ErrorKind::kFailedPrecondition);
    }
    found = LoadPoliciesFromDashboard(source.PolicyConnectionString + "/system/policies",
                                      conf.NodeSecret, source.AllowExplicitPolicyID);
  } else {
    if (source.PolicyRecordName.empty()) {
      PolicyLog().Debug("No policy record name defined, skipping...");
      // Returns before anything is installed, so policies from an earlier sync stay in force.
      return 0;
    }
    found = LoadPoliciesFromFile(source.PolicyRecordName);
  }
  // Taken before the map is moved away below. A failed load and an empty list both count 0 here;
  // they are told apart only by the checks at the end.
  std::size_t count = found ? found->size() : 0;
  PolicyLog().Info("Policies found (" + std::to_string(count) + " total):");
  if (found) {
    for (const auto& [id, policy] : *found) PolicyLog().Info(" - " + id);
  }
  // An empty list is a success that returns 0 but does not replace the policies already installed.
  if (count > 0) SetPolicies(std::move(*found));
  if (rpc_error) return std::unexpected(*rpc_error);
  if (!found) return Fail("policies could not be loaded", ErrorKind::kUnavailable);
  return count;
}

}  // namespace orv::gatewaylib::session
