// /api/import/blueprint, /api/import/swagger and /api/import/wsdl.
#include "dashboard/apis/api/import_handlers.hpp"

#include "config/global.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/apis/ownership.hpp"
#include "dashboard/blueprint/blueprint_ast.hpp"
#include "dashboard/users/notices.hpp"
#include "dashboard/web/org_ownership.hpp"
#include "dashboard/web/request_body.hpp"
#include "dashboard/web/user_session.hpp"
#include "gatewaylib/apidef/definition_limits.hpp"
#include "gatewaylib/apidef/importer/swagger.hpp"
#include "gatewaylib/apidef/importer/wsdl.hpp"
#include "gatewaylib/apidef/listen_path.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::apis::api {
namespace {

namespace importer = gatewaylib::apidef::importer;

auto ImportHandlersLog() { return orv::log::Get().WithField("prefix", "import"); }

// The stored API that gets a new version: of the caller's organisation and, with ownership
// on, one the caller owns. Answers 403 itself otherwise.
bool LoadForVersion(APIContext& ctx, const std::string& api_id, ApiDefinition& api) {
  bool found = static_cast<bool>(api.GetApiByID(web::CallerOrgID(ctx), api_id));
  if (found && ctx.Session) {
    found = static_cast<bool>(IsAPIOwner(ctx.Session->UserData, api_id, &api));
  }
  if (!found) ctx.HandleError("Failed to load API ID", 403);
  return found;
}

// Files the version in the stored API under its name. An upstream other than the API's own
// becomes the version's target when `override_target` is asked for.
void AddVersion(ApiDefinition& api, apidef::VersionInfo version, const std::string& name,
                const std::string& upstream_url, bool override_target) {
  version.Name = name;
  if (override_target && !upstream_url.empty() &&
      upstream_url != api.APIDefinition.Proxy.TargetURL) {
    version.OverrideTarget = upstream_url;
  }
  version.UseExtendedPaths = true;
  auto& data = api.APIDefinition.VersionData;
  data.NotVersioned = false;
  data.Versions[name] = std::move(version);
}

// The definition a new import starts from, with its api_id made once: the listen path built
// from it is the stored API's.
ApiDefinition NewImportedApi(APIContext& ctx, apidef::APIDefinition def) {
  ApiDefinition api;
  api.APIDefinition = std::move(def);
  api.GenerateAPIID();
  auto& d = api.APIDefinition;
  d.Active = true;
  d.UseKeylessAccess = true;
  d.OrgID = std::string(web::CallerOrgID(ctx));
  d.VersionDefinition.Location = "header";
  d.VersionDefinition.Key = "version";
  d.VersionData.NotVersioned = false;
  return api;
}

// The duplicate-listen-path check of every new API; answers 403 with its text.
bool CheckListenPath(APIContext& ctx, const ApiDefinition& api) {
  auto free = CheckAPISlugsForDupes(ctx, api.APIDefinition);
  if (free) return true;
  ImportHandlersLog().Error(free.error().message);
  ctx.HandleError(free.error().message, 403);
  return false;
}

// Stores the new or changed API and does what follows every import.
void StoreImported(APIContext& ctx, ApiDefinition& api, bool is_new, bool log_definition) {
  if (auto within = gatewaylib::apidef::CheckDefinitionLimits(record::ToJson(api.APIDefinition));
      !within) {
    return ctx.HandleError(within.error().message, 400);
  }
  std::string meta;
  bool stored;
  if (is_new) {
    auto id = api.Add(false);  // keeps the api_id the listen path was made from
    stored = static_cast<bool>(id);
    if (id) meta = *id;
  } else {
    stored = static_cast<bool>(api.Update());
  }
  if (!stored) {
    ImportHandlersLog().Error("Failed to save new API object to DB");
    return ctx.HandleError("Failed to save new API object to DB", 403);
  }
  if (!UpdateAPIRegisterWithAPIDefinition(ctx, api.APIDefinition)) {
    ImportHandlersLog().Error("Failed to update register!");
    return ctx.HandleError("Created API entry, but failed to update API Registry.", 403);
  }
  if (log_definition) ImportHandlersLog().Debug(api.RedactedForLog().MarshalJSON());
  if (config::Global()->NotifyOnChange) users::NotifyCluster("ApiUpdated", api.APIDefinition.APIID);
  access::PutAuditDiffToReqCtx(ctx, static_cast<const ApiDefinition*>(nullptr), &api);
  ctx.HandleExtendedOK("API imported", record::Json(meta));
}

// The 403 answer of a document that read but did not convert, logged with the same text.
auto RefuseImport(APIContext& ctx, std::string prefix) {
  return [&ctx, prefix = std::move(prefix)](const Error& e) {
    ImportHandlersLog().Error(prefix + e.message);
    ctx.HandleError(prefix + e.message, 403);
  };
}

// Swagger and WSDL documents: filed as a version of the stored API the request names.
template <class Document, class Request, class Refuse>
void ImportAsVersion(APIContext& ctx, Document& doc, const Request& request, const Refuse& refuse,
                     bool log_definition) {
  ApiDefinition api;
  if (!LoadForVersion(ctx, request.ApiID, api)) return;
  auto version = doc.ConvertIntoApiVersion(false);
  if (!version) return refuse(version.error());
  AddVersion(api, std::move(*version), request.VersionName, request.UpstreamURL, true);
  StoreImported(ctx, api, false, log_definition);
}

// Swagger and WSDL documents: the new API they describe, proxying to the requested upstream.
template <class Document, class Request, class Refuse>
std::optional<ApiDefinition> NewApiFromDocument(APIContext& ctx, Document& doc,
                                                const Request& request, const Refuse& refuse) {
  auto def = doc.ToAPIDefinition(std::string(web::CallerOrgID(ctx)), request.UpstreamURL, false);
  if (!def) {
    refuse(def.error());
    return std::nullopt;
  }
  ApiDefinition api = NewImportedApi(ctx, std::move(*def));
  api.APIDefinition.Proxy.StripListenPath = true;
  api.APIDefinition.Proxy.TargetURL = request.UpstreamURL;
  return api;
}

}  // namespace

void ImportBlueprint(APIContext& ctx) {
  BluePrintFromAPI request;
  if (!web::ReadAndDecodeRequestBody(ctx, request, ImportHandlersLog())) return;
  blueprint::BluePrintAST tree;
  if (!tree.ReadString(request.BluePrint))
    return ctx.HandleError("Failed to import blueprint", 403);
  auto convert = [&]() -> std::optional<apidef::VersionInfo> {
    auto version = tree.ConvertIntoApiVersion(request.AsMock);
    if (version) return std::move(*version);
    ImportHandlersLog().Error("Conversion into API Def failed: " + version.error().message);
    ctx.HandleError("Failed to import blueprint, is the JSON valid?", 403);
    return std::nullopt;
  };

  if (request.InsertIntoAPI) {
    ApiDefinition api;
    if (!LoadForVersion(ctx, request.ApiID, api)) return;
    auto version = convert();
    if (!version) return;
    AddVersion(api, std::move(*version), request.VersionName, "", false);
    return StoreImported(ctx, api, false, true);
  }

  apidef::APIDefinition def;
  def.Name = tree.Name;
  auto conf = config::Global();
  def.Proxy.StripListenPath = conf->ForceApiDefaults;
  def.Proxy.TargetURL = request.AsMock ? kMockUpstream : request.UpstreamURL;
  ApiDefinition api = NewImportedApi(ctx, std::move(def));
  // A blueprint names no listen path: the API has none unless listen paths are hidden, and no
  // listen-path check is made for it.
  api.APIDefinition.Proxy.ListenPath = apidef::DefaultListenPath(
      api.APIDefinition.APIID, "", conf->HideListenPath, apidef::EmptyListenPath::kStaysEmpty);
  auto version = convert();
  if (!version) return;
  AddVersion(api, std::move(*version), request.VersionName, "", false);
  StoreImported(ctx, api, true, true);
}

void ImportSwagger(APIContext& ctx) {
  SwaggerFromAPI request;
  if (!web::ReadAndDecodeRequestBody(ctx, request, ImportHandlersLog())) return;
  importer::SwaggerAST doc;
  auto parsed = record::ParseJson(request.SwaggerData);
  Status decoded =
      parsed ? record::FromJsonValue(*parsed, doc) : Status(std::unexpected(parsed.error()));
  if (decoded && parsed->is_null()) decoded = Fail("the document is null");
  if (!decoded) {
    ImportHandlersLog().Error("Failed to import Swagger data: " + decoded.error().message);
    return ctx.HandleError("Failed to import Swagger data: " + decoded.error().message, 403);
  }
  auto refuse = RefuseImport(ctx, "Failed to import Swagger definition: ");
  if (request.InsertIntoAPI) return ImportAsVersion(ctx, doc, request, refuse, true);

  auto api = NewApiFromDocument(ctx, doc, request, refuse);
  if (!api) return;
  auto& d = api->APIDefinition;
  d.Proxy.ListenPath =
      apidef::DefaultListenPath(d.APIID, doc.BasePath, config::Global()->HideListenPath,
                                apidef::EmptyListenPath::kStaysEmpty);
  d.Name = doc.Info.Title;
  d.Slug = CleanSlug(doc.BasePath);
  if (!CheckListenPath(ctx, *api)) return;
  StoreImported(ctx, *api, true, true);
}

void ImportWSDL(APIContext& ctx) {
  WSDLFromAPI request;
  if (!web::ReadAndDecodeRequestBody(ctx, request, ImportHandlersLog())) return;
  importer::WSDLDef doc;
  if (auto st = doc.LoadFromString(request.WSDLData); !st) {
    ImportHandlersLog().Error("Failed to import WSDL data: " + st.error().message);
    return ctx.HandleError("Failed to import WSDL data: " + st.error().message, 403);
  }
  if (!request.ServicePortNames.empty()) doc.SetServicePortMapping(request.ServicePortNames);
  auto refuse = RefuseImport(ctx, "Failed to import WSDL definition: ");
  if (request.InsertIntoAPI) return ImportAsVersion(ctx, doc, request, refuse, false);

  auto api = NewApiFromDocument(ctx, doc, request, refuse);
  if (!api) return;
  auto& d = api->APIDefinition;
  d.Proxy.ListenPath =
      apidef::DefaultListenPath(d.APIID, d.Proxy.ListenPath, config::Global()->HideListenPath,
                                apidef::EmptyListenPath::kStaysEmpty);
  if (!CheckListenPath(ctx, *api)) return;
  StoreImported(ctx, *api, true, false);
}

}  // namespace orv::dashboard::apis::api
