#include "dashboard/gatewaylink/api/node_api.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "config/global.hpp"
#include "dashboard/access/auth_token.hpp"
#include "dashboard/apis/api_generation.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/gatewaylink/config_requests.hpp"
#include "dashboard/gatewaylink/gateway_configs.hpp"
#include "dashboard/gatewaylink/node_id_pool.hpp"
#include "dashboard/gatewaylink/notice_hub.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "gatewaylib/log/logger.hpp"
#include "lib/base64/base64.hpp"
#include "lib/joined/joined_run.hpp"
#include "lib/record/json_writer.hpp"
#include "lib/secure/secure.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/docstore/record_codec.hpp"

namespace orv::dashboard::gatewaylink::api {
namespace {

constexpr std::string_view kNodeIdHeader = "x-orv-nodeid";
constexpr std::string_view kNonceHeader = "x-orv-nonce";
constexpr std::string_view kHostHeader = "x-orv-hostname";

gatewaylib::log::Entry Log() { return gatewaylib::log::Shared().WithField("prefix", "node-api"); }

std::string Header(const OrvClientContext& ctx, std::string_view name) {
  return std::string(ctx.Request().headers.Get(name));
}

bool SecretMatches(std::string_view token) {
  return secure::ConstantTimeEquals(token, config::Global()->NodeSecret);
}

void Notice(std::string message) {
  (void)GlobalUINotificationHandler().Notify({.Type = "admin",
                                              .Message = std::move(message),
                                              .OrgID = "",
                                              .Payload = nullptr,
                                              .Timestamp = record::Time::Now()});
}

}  // namespace

std::string CreateNonce(std::string_view node_id) {
  std::string random = uuid::NewV4();
  random.erase(std::remove(random.begin(), random.end(), '-'), random.end());
  std::string nonce = base64::StdEncode(std::string(node_id) + random);
  if (auto stored = services::NodeNonceConn.SetKey(node_id, nonce, 0); !stored) {
    Log().WithError(stored.error().message).Error("Could not set key when creating nonce");
  }
  return nonce;
}

void HandleNodeResponse(OrvClientContext& ctx, std::string_view message_json,
                        std::string_view nonce) {
  // {"Status":"OK","Message":...,"Nonce":...}. The message is JSON this server encoded, so it
  // goes in as it is: the live API list runs to megabytes, and parsing it again to compact it
  // cost more than reading it from the store.
  std::string body;
  body.reserve(message_json.size() + nonce.size() + 48);
  body += R"({"Status":"OK","Message":)";
  body += message_json;
  body += R"(,"Nonce":)";
  record::AppendJsonString(body, nonce);
  body += '}';
  ctx.Response().Header().Set("Content-Type", "application/json");
  ctx.Response().WriteHeader(200);
  ctx.Response().Write(body);
}

void HandleNodeError(OrvClientContext& ctx, std::string_view message, int code) {
  auto& response = ctx.Response();
  response.Header().Set("Content-Type", "application/json");
  response.Header().Set("X-Content-Type-Options", "nosniff");
  response.WriteHeader(code);
  response.Write(record::ToJson(web::ApiError{"Error", std::string(message), nullptr}) + "\n");
}

void ValidOrvIDRequired(OrvClientContext& ctx, const platform::router::Next& next) {
  std::string token = access::GetAuthToken(ctx.Request());
  if (token.empty()) {
    Log().Debug("Secret missing from node.");
    return HandleNodeError(ctx, "Authorization failed (Secret missing)", 403);
  }
  if (!SecretMatches(token)) {
    Log().Debug("Secret failed!");
    return HandleNodeError(ctx, "Authorization failed (Secret incorrect)", 403);
  }
  next();
}

void ValidOrvIDTokenRequired(OrvClientContext& ctx, const platform::router::Next& next) {
  std::string token = access::GetAuthToken(ctx.Request());
  if (token.empty()) return HandleNodeError(ctx, "Authorization failed (Secret empty)", 403);
  if (!SecretMatches(token)) {
    Log().Debug("Secret failed!");
    return HandleNodeError(ctx, "Authorization failed (Secrets don't match)", 403);
  }
  std::string node_id = Header(ctx, kNodeIdHeader);
  if (node_id.empty()) {
    Log().Debug("Node failed! ");
    return HandleNodeError(ctx, "Authorization failed (No node ID Found)", 403);
  }
  std::string nonce = Header(ctx, kNonceHeader);
  // The nonce is checked and spent in one step, so two requests carrying it cannot both pass.
  auto spent = nonce.empty() ? Result<bool>(false)
                             : services::NodeNonceConn.DeleteKeyIfValue(node_id, nonce);
  if (!spent || !*spent) {
    Log().Debug("nonce failed! ");
    return HandleNodeError(ctx, "Authorization failed (Nonce empty)", 403);
  }
  next();
}

void RegisterNode(OrvClientContext& ctx) {
  std::string host = Header(ctx, kHostHeader);
  auto node_id = GetSpareNode(services::NodeIDConn, host);
  if (!node_id) {
    Log().Error(node_id.error().message);
    return HandleNodeError(ctx, kNoNodesAvailable, 404);
  }
  Log().Debug("New node id: " + *node_id);
  std::string nonce = CreateNonce(*node_id);
  Notice("New Node Registered: " + *node_id);
  HandleNodeResponse(ctx, record::ToJson(record::Json{{"NodeID", *node_id}}), nonce);
  ScheduleConfigRequest(*node_id, host);
}

void Ping(OrvClientContext& ctx) {
  std::string node_id = Header(ctx, kNodeIdHeader);
  std::string host = Header(ctx, kHostHeader);
  SetNodePing(services::NodeIDConn, node_id, host);
  HandleNodeResponse(ctx, "{}", CreateNonce(node_id));
  if (!GlobalGatewayConfigs().Get(node_id + "|" + host)) GetNodeConfig(node_id, host);
}

void DeRegisterNode(OrvClientContext& ctx) {
  std::string node_id = Header(ctx, kNodeIdHeader);
  std::string host = Header(ctx, kHostHeader);
  Log().Info("Deregistering: " + node_id);
  SetNodePingTo(services::NodeIDConn, node_id, host, UnixNow() - 24 * 60 * 60);
  HandleNodeResponse(ctx, "{}", CreateNonce(node_id));
  Notice("Node De-Registered: " + node_id);
}

// The encoded live list (the answer's Message) and the API generation it was read at.
struct KeptLiveList {
  apis::ApiGeneration generation;
  std::shared_ptr<const std::string> message;
};

// The live list as of a moment after this call: the kept one while the API generation (read
// first) has not moved since it was read, otherwise a fresh read kept under that generation.
// Every API write of every server process raises the generation after it is stored, so a
// write that finished before this call is in the answer. Null when the store fails.
std::shared_ptr<const std::string> ReadLiveList(std::optional<KeptLiveList>& kept) {
  auto generation = apis::CurrentApiGeneration();
  // With explicit policy ids the list also depends on the policies, which raise nothing; with
  // Redis out of reach nothing kept can be trusted.
  const bool keepable = generation && !config::Global()->AllowExplicitPolicyID;
  if (keepable && kept && kept->generation == *generation) return kept->message;
  apis::ApiDefinitions live;
  if (!live.GetLiveApis(nullptr)) return nullptr;
  auto message =
      std::make_shared<const std::string>(live.Apis.empty() ? "null" : record::ToJson(live.Apis));
  if (keepable) {
    kept = KeptLiveList{.generation = *generation, .message = message};
  } else {
    kept.reset();
  }
  return message;
}

void GetLiveAPIs(OrvClientContext& ctx) {
  // Nodes that ask together (all of them do after a change is announced) share one read that
  // started after they asked. The runs of `reads` come one at a time, so they alone use `kept`.
  static lib::JoinedRun<std::shared_ptr<const std::string>> reads;
  static std::optional<KeptLiveList> kept;
  auto message = reads.Get([] { return ReadLiveList(kept); });
  if (!*message) return HandleNodeError(ctx, "Could not retrieve APIs", 400);
  HandleNodeResponse(ctx, **message, CreateNonce(Header(ctx, kNodeIdHeader)));
}

void GetLivePolicies(OrvClientContext& ctx) {
  std::vector<platform::docstore::Document> stored;
  if (!portal::PortalDBHandler{}.GetLivePolicies({{"active", true}}, stored)) {
    return HandleNodeError(ctx, "Could not retrieve object list", 404);
  }
  auto policies = record::Json::array();
  for (const auto& doc : stored) policies.push_back(platform::docstore::ValueToJson(doc));
  HandleNodeResponse(ctx, record::ToJson(policies), CreateNonce(Header(ctx, kNodeIdHeader)));
}

}  // namespace orv::dashboard::gatewaylink::api
