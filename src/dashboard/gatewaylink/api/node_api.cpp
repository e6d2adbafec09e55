#include "dashboard/gatewaylink/api/node_api.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "config/global.hpp"
#include "dashboard/access/auth_token.hpp"
#include "dashboard/apis/api_generation.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/gatewaylink/api/kept_answer.hpp"
#include "dashboard/gatewaylink/config_requests.hpp"
#include "dashboard/gatewaylink/gateway_configs.hpp"
#include "dashboard/gatewaylink/node_id_pool.hpp"
#include "dashboard/gatewaylink/notice_hub.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/services/policy_generation.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "gatewaylib/log/logger.hpp"
#include "lib/base64/base64.hpp"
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

std::shared_ptr<const std::string> AnswerBeforeNonce(std::string_view message_json) {
  // {"Status":"OK","Message":...,"Nonce":. The message is JSON this server encoded, so it goes
  // in as it is: the live API list runs to megabytes, and parsing it again to compact it cost
  // more than reading it from the store.
  constexpr std::string_view kHead = R"({"Status":"OK","Message":)";
  constexpr std::string_view kNonceMember = R"(,"Nonce":)";
  std::string bytes;
  bytes.reserve(kHead.size() + message_json.size() + kNonceMember.size());
  bytes += kHead;
  bytes += message_json;
  bytes += kNonceMember;
  return std::make_shared<const std::string>(std::move(bytes));
}

void HandleNodeResponse(OrvClientContext& ctx, std::shared_ptr<const std::string> before_nonce,
                        std::string_view nonce) {
  auto& response = ctx.Response();
  response.Header().Set("Content-Type", "application/json");
  response.WriteHeader(200);
  // The kept bytes go out as they are, shared by every answer; only the nonce is this
  // answer's own.
  response.WriteShared(std::move(before_nonce));
  std::string ending;
  ending.reserve(nonce.size() + 3);
  record::AppendJsonString(ending, nonce);
  ending += '}';
  response.Write(ending);
}

void HandleNodeResponse(OrvClientContext& ctx, std::string_view message_json,
                        std::string_view nonce) {
  HandleNodeResponse(ctx, AnswerBeforeNonce(message_json), nonce);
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

namespace {

// What the live list depends on: the API definitions and, when policies are named by explicit
// ids, which the list's entries resolve, the policies too.
struct LiveListGeneration {
  apis::ApiGeneration apis;
  std::optional<services::Generation> policies;
  bool operator==(const LiveListGeneration&) const = default;
};

Result<LiveListGeneration> CurrentLiveListGeneration() {
  auto apis_now = apis::CurrentApiGeneration();
  if (!apis_now) return std::unexpected(apis_now.error());
  LiveListGeneration now{.apis = *apis_now, .policies = std::nullopt};
  if (config::Global()->AllowExplicitPolicyID) {
    auto policies_now = services::PolicyGeneration().Current();
    if (!policies_now) return std::unexpected(policies_now.error());
    now.policies = *policies_now;
  }
  return now;
}

std::shared_ptr<const std::string> ReadLiveApis() {
  apis::ApiDefinitions live;
  if (!live.GetLiveApis(nullptr)) return nullptr;
  return AnswerBeforeNonce(live.Apis.empty() ? "null" : record::ToJson(live.Apis));
}

std::shared_ptr<const std::string> ReadLivePolicies() {
  std::vector<platform::docstore::Document> stored;
  if (!portal::PortalDBHandler{}.GetLivePolicies({{"active", true}}, stored)) return nullptr;
  auto policies = record::Json::array();
  for (const auto& doc : stored) policies.push_back(platform::docstore::ValueToJson(doc));
  return AnswerBeforeNonce(record::ToJson(policies));
}

}  // namespace

// Both lists are kept while the generations they were read at stand: every API and policy
// write of every server process raises its generation after it is stored, so a write that
// finished before a poll is in its answer; with Redis out of reach every poll reads the store.
void GetLiveAPIs(OrvClientContext& ctx) {
  static KeptAnswer<LiveListGeneration> answers;
  auto before_nonce = answers.Get(CurrentLiveListGeneration, ReadLiveApis);
  if (!before_nonce) return HandleNodeError(ctx, "Could not retrieve APIs", 400);
  HandleNodeResponse(ctx, std::move(before_nonce), CreateNonce(Header(ctx, kNodeIdHeader)));
}

void GetLivePolicies(OrvClientContext& ctx) {
  static KeptAnswer<services::Generation> answers;
  auto before_nonce =
      answers.Get([] { return services::PolicyGeneration().Current(); }, ReadLivePolicies);
  if (!before_nonce) return HandleNodeError(ctx, "Could not retrieve object list", 404);
  HandleNodeResponse(ctx, std::move(before_nonce), CreateNonce(Header(ctx, kNodeIdHeader)));
}

}  // namespace orv::dashboard::gatewaylink::api
