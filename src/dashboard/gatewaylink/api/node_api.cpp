#include "dashboard/gatewaylink/api/node_api.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "config/global.hpp"
#include "dashboard/access/auth_token.hpp"
#include "dashboard/apis/api_generation.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/services/kept_answer.hpp"
#include "dashboard/gatewaylink/config_requests.hpp"
#include "dashboard/gatewaylink/gateway_configs.hpp"
#include "dashboard/gatewaylink/node_id_pool.hpp"
#include "dashboard/gatewaylink/notice_hub.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/services/policy_generation.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "lib/log/logger.hpp"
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

orv::log::Entry NodeApiLog() {
  return orv::log::Shared().WithField("prefix", "node-api");
}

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

std::string NewNonce(std::string_view node_id) {
  std::string random = uuid::NewV4();
  random.erase(std::remove(random.begin(), random.end(), '-'), random.end());
  return base64::StdEncode(std::string(node_id) + random);
}

// What the guard of "/system" leaves for the handler: the node's next nonce, stored already in
// place of the one the request carried, and the values of the generation counters the live
// lists are kept under, read in the same round trip to Redis.
struct NodePass {
  std::string next_nonce;
  std::vector<Result<std::string>> generations;  // GenerationsReadAlong()'s values, in order
};

// The counters read along with every nonce: the API generation, then the policy generation.
std::array<std::string, 2> GenerationsReadAlong() {
  return {apis::ApiGenerationFullKeyName(), services::PolicyGeneration().FullKeyName()};
}

const NodePass* PassOf(OrvClientContext& ctx) { return ctx.Exchange().Find<NodePass>(); }

// The generation counter value the guard read along, an error when it read none.
const Result<std::string>& GenerationReadAlong(OrvClientContext& ctx, std::size_t index) {
  static const Result<std::string> kNotRead = Fail("no generation read along");
  const NodePass* pass = PassOf(ctx);
  if (pass == nullptr || index >= pass->generations.size()) return kNotRead;
  return pass->generations[index];
}

}  // namespace

std::string CreateNonce(std::string_view node_id) {
  std::string nonce = NewNonce(node_id);
  if (auto stored = services::NodeNonceConn.SetKey(node_id, nonce, 0); !stored) {
    NodeApiLog().WithError(stored.error().message).Error("Could not set key when creating nonce");
  }
  return nonce;
}

std::string NextNonce(OrvClientContext& ctx) {
  const NodePass* pass = PassOf(ctx);
  if (pass != nullptr && !pass->next_nonce.empty()) return pass->next_nonce;
  return CreateNonce(Header(ctx, kNodeIdHeader));
}

std::string AnswerBeforeNonce(std::string_view message_json) {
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
  return bytes;
}

std::shared_ptr<const KeptEnvelope> KeepAnswerBeforeNonce(std::string_view message_json) {
  std::string bytes = AnswerBeforeNonce(message_json);
  auto file = platform::files::SealedMemoryFile::Create("node-answer", bytes);
  if (file) return std::make_shared<const KeptEnvelope>(KeptEnvelope{.file = *file, .text = {}});
  NodeApiLog().WithError(file.error().message).Warn("Kept answer held in memory instead of a file");
  return std::make_shared<const KeptEnvelope>(
      KeptEnvelope{.file = {}, .text = std::make_shared<const std::string>(std::move(bytes))});
}

namespace {

void WriteNonceEnding(platform::http::Response& response, std::string_view nonce) {
  std::string ending;
  ending.reserve(nonce.size() + 3);
  record::AppendJsonString(ending, nonce);
  ending += '}';
  response.Write(ending);
}

}  // namespace

void HandleNodeResponse(OrvClientContext& ctx, const KeptEnvelope& before_nonce,
                        std::string_view nonce) {
  auto& response = ctx.Response();
  response.Header().Set("Content-Type", "application/json");
  response.WriteHeader(200);
  // The kept bytes go out as they are, shared by every answer; only the nonce is this
  // answer's own.
  if (before_nonce.file) {
    response.WriteSharedFile(before_nonce.file);
  } else {
    response.WriteShared(before_nonce.text);
  }
  WriteNonceEnding(response, nonce);
}

void HandleNodeResponse(OrvClientContext& ctx, std::string_view message_json,
                        std::string_view nonce) {
  auto& response = ctx.Response();
  response.Header().Set("Content-Type", "application/json");
  response.WriteHeader(200);
  response.Write(AnswerBeforeNonce(message_json));
  WriteNonceEnding(response, nonce);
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
    NodeApiLog().Debug("Secret missing from node.");
    return HandleNodeError(ctx, "Authorization failed (Secret missing)", 403);
  }
  if (!SecretMatches(token)) {
    NodeApiLog().Debug("Secret failed!");
    return HandleNodeError(ctx, "Authorization failed (Secret incorrect)", 403);
  }
  next();
}

void ValidOrvIDTokenRequired(OrvClientContext& ctx, const platform::router::Next& next) {
  std::string token = access::GetAuthToken(ctx.Request());
  if (token.empty()) return HandleNodeError(ctx, "Authorization failed (Secret empty)", 403);
  if (!SecretMatches(token)) {
    NodeApiLog().Debug("Secret failed!");
    return HandleNodeError(ctx, "Authorization failed (Secrets don't match)", 403);
  }
  std::string node_id = Header(ctx, kNodeIdHeader);
  if (node_id.empty()) {
    NodeApiLog().Debug("Node failed! ");
    return HandleNodeError(ctx, "Authorization failed (No node ID Found)", 403);
  }
  std::string nonce = Header(ctx, kNonceHeader);
  // The nonce is checked and replaced by the next one in one step, so two requests carrying it
  // cannot both pass; the generations the live lists are kept under come in the same round trip.
  NodePass pass{.next_nonce = NewNonce(node_id), .generations = {}};
  const auto read_along = GenerationsReadAlong();
  auto replaced = nonce.empty() ? Result<services::RedisConnection::Replaced>()
                                : services::NodeNonceConn.ReplaceKeyIfValue(
                                      node_id, nonce, pass.next_nonce, read_along);
  if (!replaced || !replaced->replaced) {
    NodeApiLog().Debug("nonce failed! ");
    return HandleNodeError(ctx, "Authorization failed (Nonce empty)", 403);
  }
  pass.generations = std::move(replaced->read);
  ctx.Exchange().Get<NodePass>() = std::move(pass);
  next();
}

void RegisterNode(OrvClientContext& ctx) {
  std::string host = Header(ctx, kHostHeader);
  auto node_id = GetSpareNode(services::NodeIDConn, host);
  if (!node_id) {
    NodeApiLog().Error(node_id.error().message);
    return HandleNodeError(ctx, kNoNodesAvailable, 404);
  }
  NodeApiLog().Debug("New node id: " + *node_id);
  std::string nonce = CreateNonce(*node_id);
  Notice("New Node Registered: " + *node_id);
  HandleNodeResponse(ctx, record::ToJson(record::Json{{"NodeID", *node_id}}), nonce);
  ScheduleConfigRequest(*node_id, host);
}

void Ping(OrvClientContext& ctx) {
  std::string node_id = Header(ctx, kNodeIdHeader);
  std::string host = Header(ctx, kHostHeader);
  SetNodePing(services::NodeIDConn, node_id, host);
  HandleNodeResponse(ctx, "{}", NextNonce(ctx));
  if (!GlobalGatewayConfigs().Get(node_id + "|" + host)) GetNodeConfig(node_id, host);
}

void DeRegisterNode(OrvClientContext& ctx) {
  std::string node_id = Header(ctx, kNodeIdHeader);
  std::string host = Header(ctx, kHostHeader);
  NodeApiLog().Info("Deregistering: " + node_id);
  SetNodePingTo(services::NodeIDConn, node_id, host, UnixNow() - 24 * 60 * 60);
  HandleNodeResponse(ctx, "{}", NextNonce(ctx));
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

// The live list's generation from the counters the guard read along; an error when it read
// none or one is unusable.
Result<LiveListGeneration> LiveListGenerationReadAlong(OrvClientContext& ctx) {
  auto apis_read = apis::ApiGenerationFromRead(GenerationReadAlong(ctx, 0));
  if (!apis_read) return std::unexpected(apis_read.error());
  LiveListGeneration read{.apis = *apis_read, .policies = std::nullopt};
  if (config::Global()->AllowExplicitPolicyID) {
    auto policies_read = services::PolicyGeneration().FromRead(GenerationReadAlong(ctx, 1));
    if (!policies_read) return std::unexpected(policies_read.error());
    read.policies = *policies_read;
  }
  return read;
}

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

std::shared_ptr<const KeptEnvelope> ReadLiveApis() {
  apis::ApiDefinitions live;
  if (!live.GetLiveApis(nullptr)) return nullptr;
  return KeepAnswerBeforeNonce(live.Apis.empty() ? "null" : record::ToJson(live.Apis));
}

std::shared_ptr<const KeptEnvelope> ReadLivePolicies() {
  std::vector<platform::docstore::Document> stored;
  if (!portal::PortalDBHandler{}.GetLivePolicies({{"active", true}}, stored)) return nullptr;
  auto policies = record::Json::array();
  for (const auto& doc : stored) policies.push_back(platform::docstore::ValueToJson(doc));
  return KeepAnswerBeforeNonce(record::ToJson(policies));
}

}  // namespace

// Both lists are kept while the generations they were read at stand: every API and policy
// write of every server process raises its generation after it is stored, so a write that
// finished before a poll is in its answer; with Redis out of reach every poll reads the store.
void GetLiveAPIs(OrvClientContext& ctx) {
  static services::KeptAnswer<LiveListGeneration, KeptEnvelope> answers;
  auto before_nonce =
      answers.Get(LiveListGenerationReadAlong(ctx), CurrentLiveListGeneration, ReadLiveApis);
  if (!before_nonce) return HandleNodeError(ctx, "Could not retrieve APIs", 400);
  HandleNodeResponse(ctx, *before_nonce, NextNonce(ctx));
}

void GetLivePolicies(OrvClientContext& ctx) {
  static services::KeptAnswer<services::Generation, KeptEnvelope> answers;
  auto& counter = services::PolicyGeneration();
  auto before_nonce = answers.Get(
      counter.FromRead(GenerationReadAlong(ctx, 1)), [&] { return counter.Current(); },
      ReadLivePolicies);
  if (!before_nonce) return HandleNodeError(ctx, "Could not retrieve object list", 404);
  HandleNodeResponse(ctx, *before_nonce, NextNonce(ctx));
}

}  // namespace orv::dashboard::gatewaylink::api
