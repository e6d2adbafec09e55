// Node administration: the live nodes, the node configuration schema, and a node's reported
// configuration, read and changed.
#include <fstream>
#include <sstream>

#include "config/global.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/gatewaylink/api/handlers.hpp"
#include "dashboard/gatewaylink/gateway_configs.hpp"
#include "dashboard/gatewaylink/node_id_pool.hpp"
#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/gatewaylink/notifier.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/web/api_model.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/request_body.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink::api {
namespace {

constexpr std::string_view kDefaultNodeSchema = "./schemas/orv_config.json";

orv::log::Entry NodeAdminLog() {
  return orv::log::Shared().WithField("prefix", "nodes");
}

struct NodeInfo {
  std::string ID;
  std::string Hostname;
};
ORV_RECORD(NodeInfo, (ID, "id"), (Hostname, "hostname"));

struct NodeDetail {
  std::vector<NodeInfo> Nodes;
  std::int64_t ActiveNodeCount = 0;
};
ORV_RECORD(NodeDetail, (Nodes, "nodes"), (ActiveNodeCount, "active_node_count"));

struct NodeData {
  NodeDetail Data;
  std::int64_t Pages = 0;
};
ORV_RECORD(NodeData, (Data, "data"), (Pages, "pages"));

struct SingleValue {
  record::Json Data;
};
ORV_RECORD(SingleValue, (Data, "data"));

struct ConfigPayload {
  MicroConfig Configuration;
  std::string Signature;
  std::string ForHostname;
  std::string ForNodeID;
  std::int64_t TimeStamp = 0;
};
ORV_RECORD(ConfigPayload, (Configuration, "Configuration"), (Signature, "Signature"),
           (ForHostname, "ForHostname"), (ForNodeID, "ForNodeID"), (TimeStamp, "TimeStamp"));

std::string NodeKey(const web::APIContext& ctx) {
  return std::string(ctx.Param("id")) + "|" + std::string(ctx.Param("hostname"));
}

// The configuration is shared by every organisation: only administrators and users outside
// any organisation change it.
bool MayChangeNodeConfiguration(const web::APIContext& ctx) {
  if (!ctx.Session) return false;
  const auto& user = ctx.Session->UserData;
  return user.OrgID.empty() || user.IsAdmin();
}

}  // namespace

void GetNodes(web::APIContext& ctx) {
  auto members = GetLiveNodes(services::NodeIDConn);
  if (!members) return ctx.HandleError("Could not retrieve keys", 404);
  auto page = web::GetPageData(ctx, static_cast<std::int64_t>(members->size()));
  NodeData answer;
  answer.Pages = page.pages;
  answer.Data.ActiveNodeCount = static_cast<std::int64_t>(members->size());
  for (auto i = page.start; i < page.end; ++i) {
    auto [id, host] = services::SplitNodeData((*members)[static_cast<std::size_t>(i)]);
    answer.Data.Nodes.push_back({std::move(id), std::move(host)});
  }
  ctx.WriteJSON(record::ToJson(answer));
}

void GetNodeConfSchema(web::APIContext& ctx) {
  ctx.Response().Header().Set("Content-Type", "application/json");
  auto conf = config::Global();
  std::string path =
      conf->NodeSchemaDir.empty() ? std::string(kDefaultNodeSchema) : conf->NodeSchemaDir;
  std::ifstream file(web::SchemaFilePath(conf->HomeDir, path), std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  if (!file || file.bad()) {
    NodeAdminLog().Error("Could not find node schema: " + path);
    return ctx.HandleError("Could not find node schema", 404);
  }
  SingleValue answer;
  if (auto parsed = record::ParseJson(text.str()); parsed && parsed->is_object()) {
    answer.Data = std::move(*parsed);
  }
  ctx.WriteJSON(record::ToJson(answer));
}

void GetNodeDetail(web::APIContext& ctx) {
  auto cached = GlobalGatewayConfigs().Get(NodeKey(ctx));
  if (!cached) return ctx.HandleError("Could not retrieve node data", 404);
  ctx.WriteJSON(record::ToJson(SingleValue{std::move(*cached)}));
}

void SetNodeDetail(web::APIContext& ctx) {
  if (!MayChangeNodeConfiguration(ctx)) return ctx.HandleError(access::kNoPermission, 403);
  const std::string key = NodeKey(ctx);
  auto before = GlobalGatewayConfigs().Get(key);
  if (!before) return ctx.HandleError("Could not retrieve node data for processing", 404);
  std::map<std::string, record::Json> body;
  if (!web::ReadAndDecodeRequestBody(ctx, body)) return;
  MicroConfig cleaned = SanitizeConfig(record::Json(body));
  ConfigPayload payload{.Configuration = cleaned,
                        .Signature = "",
                        .ForHostname = std::string(ctx.Param("hostname")),
                        .ForNodeID = std::string(ctx.Param("id")),
                        .TimeStamp = UnixNow()};
  MainNotifier().Notify(
      {.Command = std::string(kNoticeConfigUpdated), .Payload = record::ToJson(payload)});
  GlobalGatewayConfigs().Set(key, cleaned);
  access::PutAuditDiffToReqCtx(ctx, &*before, &cleaned);
  ctx.Response().WriteHeader(200);
}

}  // namespace orv::dashboard::gatewaylink::api
