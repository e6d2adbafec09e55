// The admin API's imports (/admin/.../import): objects from another installation keep their
// ids, so that the references between them stay valid. API definitions and policies are stored
// item by item, and the answer says per item whether it was.
#include <fmt/format.h>

#include <optional>

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/users/api/admin_import_records.hpp"
#include "dashboard/users/api/common.hpp"
#include "dashboard/users/api/handlers.hpp"
#include "dashboard/users/organisation.hpp"
#include "gatewaylib/apidef/definition_limits.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::users::api {
namespace {

auto AdminImportHandlersLog() { return orv::log::Get().WithField("prefix", "import"); }

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += item;
  }
  return out + "]";
}

// The refusal naming the first element of "apis" without an api_definition that has an
// api_id; none when every element has one.
std::optional<std::string> ElementWithoutApiId(const std::string& body) {
  auto parsed = record::ParseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto apis = parsed->find("apis");
  if (apis == parsed->end() || !apis->is_array()) return std::nullopt;
  for (std::size_t i = 0; i < apis->size(); ++i) {
    const auto& element = (*apis)[i];
    const auto definition = element.is_object() ? element.find("api_definition") : element.end();
    const bool named = element.is_object() && definition != element.end() &&
                       definition->is_object() && definition->contains("api_id") &&
                       (*definition)["api_id"].is_string() &&
                       !(*definition)["api_id"].get<std::string>().empty();
    if (!named) return fmt::format("apis[{}] has no api_definition with an api_id", i);
  }
  return std::nullopt;
}

}  // namespace

void ImportOrganisation(AdminContext& ctx) {
  OrganisationDocument org;
  if (auto st = record::FromJson(ctx.Request().body, org); !st) {
    AdminImportHandlersLog().Error("Unmarshalling request body failed, malformed");
    AdminImportHandlersLog().Error(st.error().message);
    return ctx.HandleError("Request body malformed", 403);
  }
  auto id = org.InsertWithID();
  if (!id) {
    AdminImportHandlersLog().Error("Failed to save new Org object to DB");
    return ctx.HandleError("Failed to save new Org object to DB", 403);
  }
  const std::string json = record::ToJson(org);
  RecordAuditDiff(ctx, "null", json);
  AdminImportHandlersLog().Debug(json);
  ctx.HandleExtendedOK("Org imported", record::Json(*id));
}

void ImportAPIS(AdminContext& ctx) {
  ApiDefinitions body;
  if (auto st = record::FromJson(ctx.Request().body, body); !st) {
    AdminImportHandlersLog().Error("Unmarshalling request body failed, malformed: " +
                                   st.error().message);
    return ctx.HandleError("Request body malformed", 403);
  }
  // Nothing is stored when an element holds no definition to store: it would be kept under an
  // empty api_id.
  if (auto unnamed = ElementWithoutApiId(ctx.Request().body)) {
    AdminImportHandlersLog().Error("Import refused: " + *unnamed);
    return ctx.HandleError(*unnamed, 400);
  }
  // Nothing is stored when one of the definitions is past the limits.
  for (const auto& api : body.Apis) {
    if (auto within = gatewaylib::apidef::CheckDefinitionLimits(record::ToJson(api.APIDefinition));
        !within) {
      return ctx.HandleError(within.error().message, 400);
    }
  }
  std::vector<std::string> logged;  // secrets masked
  for (const auto& api : body.Apis) logged.push_back(api.RedactedForLog().MarshalJSON());

  record::Json results = record::Json::object();
  std::vector<std::string> stored;
  for (auto& api : body.Apis) {
    const std::string api_id = api.APIDefinition.APIID;
    // Refused, among others, when the object id or the api_id is already stored.
    bool inserted = static_cast<bool>(api.InsertWithID());
    results[api_id] = inserted;
    if (inserted) stored.push_back(api.MarshalJSON());
  }
  RecordAuditDiff(ctx, "null", JsonList(stored));
  AdminImportHandlersLog().Debug(JsonList(logged));
  ctx.HandleExtendedOK("APIs imported", results);
}

void ImportPolicies(AdminContext& ctx) {
  ImportDataStruct body;
  if (auto st = record::FromJson(ctx.Request().body, body); !st) {
    AdminImportHandlersLog().Error("Unmarshalling request body failed, malformed: " +
                                   st.error().message);
    return ctx.HandleError("Request body malformed", 403);
  }
  record::Json results = record::Json::object();
  std::vector<std::string> stored;
  const portal::PortalDBHandler store;
  for (const auto& item : body.Data) {
    keys::Policy policy = item.ToRegularPolicy();
    const std::string id = policy.MID.Hex();
    orv::log::Get().WithField("prefix", "policy").Info("--> Processing policy ID: " + id);
    AdminImportHandlersLog().Debug("POLICY ACCESS RIGHTS: " + record::ToJson(policy.AccessRights));
    // Refused, among others, when the object id is already stored.
    bool inserted = static_cast<bool>(store.Import(policy));
    results[id] = inserted;
    if (inserted) stored.push_back(record::ToJson(static_cast<const keys::PolicyFields&>(policy)));
  }
  RecordAuditDiff(ctx, "null", JsonList(stored));
  AdminImportHandlersLog().Debug(record::ToJson(body));
  ctx.HandleExtendedOK("Policies imported", results);
}

}  // namespace orv::dashboard::users::api
