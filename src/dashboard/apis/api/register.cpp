// The one registration of the API-definition handlers: the management API's definitions,
// webhooks, designer helpers and imports, and the admin API's reload and portal generation.
#include "dashboard/apis/api/definition_schema.hpp"
#include "dashboard/apis/api/designer_handlers.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/apis/api/import_handlers.hpp"
#include "dashboard/apis/api/portal_handlers.hpp"
#include "dashboard/apis/api/route_names.hpp"
#include "dashboard/apis/api/webhook_handlers.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::apis::api {
namespace {

void RegisterDefinitionHandlers(web::Registry& registry) {
  // A schema that does not compile is logged and registration goes on, so the remaining handlers
  // are still reachable.
  if (auto compiled = CompileAPIDefinitionSchema(); !compiled) {
    orv::log::Get().Error("API definition schema: " + compiled.error().message);
  }
  // The table works because these handlers share one signature. A handler that takes AdminContext
  // does not fit it, which is why ReloadURLs is added separately below.
  const std::pair<std::string_view, void (*)(APIContext&)> management[] = {
      {kGetAPIList, GetAPIList},
      {kAPISearch, APISearch},
      {kAPIGroups, APIGroups},
      {kGetAPIDetail, GetAPIDetail},
      {kGetAPIUrl, GetAPIUrl},
      {kExportAPIDetail, ExportAPIDetail},
      {kAddAPI, AddAPI},
      {kUpdateAPIDetail, UpdateAPIDetail},
      {kRemoveAPI, RemoveAPI},
      {kGetApiNamesAndVersions, GetApiNamesAndVersions},
      {kGetRegisteredApiNamesAndVersions, GetRegisteredApiNamesAndVersions},
  };
  for (const auto& [name, handler] : management) {
    registry.AddHandler<APIContext>(name, handler);
  }
  // Pairs the detail handler with its check under the same name: KeptAPIDetail looks for a kept
  // answer on the I/O thread, and GetAPIDetail picks up what it found.
  registry.SetIoThreadCheck(kGetAPIDetail, KeptAPIDetail);
  registry.AddHandler<AdminContext>(kReloadURLs, ReloadURLs);
}

void RegisterWebhookHandlers(web::Registry& registry) {
  registry.AddHandler<APIContext>(kGetWebhookList, GetWebhookList);
  registry.AddHandler<APIContext>(kGetWebhookDetail, GetWebhookDetail);
  registry.AddHandler<APIContext>(kCreateWebhook, CreateWebhook);
  registry.AddHandler<APIContext>(kUpdateWebhook, UpdateWebhook);
  registry.AddHandler<APIContext>(kDeleteWebhook, DeleteWebhook);
}

// These take APIContext, so they belong to the management API like the definition handlers.
void RegisterDesignerHandlers(web::Registry& registry) {
  registry.AddHandler<APIContext>(kTestTemplate, TestTemplate);
  registry.AddHandler<APIContext>(kDebugRequest, DebugRequest);
  registry.AddHandler<APIContext>(kInvalidateCacheProxy, InvalidateCacheProxy);
  registry.AddHandler<APIContext>(kGetDummyAPI, GetDummyAPI);
}

void RegisterImportHandlers(web::Registry& registry) {
  registry.AddHandler<APIContext>(kImportBlueprint, ImportBlueprint);
  registry.AddHandler<APIContext>(kImportSwagger, ImportSwagger);
  registry.AddHandler<APIContext>(kImportWSDL, ImportWSDL);
}

}  // namespace

// Fills the registry that the routes draw their handlers from by name, so it has to run before the
// routes are generated. The groups use separate names, and the order of the calls carries no
// meaning.
void RegisterHandlers(web::Registry& registry) {
  RegisterDefinitionHandlers(registry);
  RegisterWebhookHandlers(registry);
  RegisterDesignerHandlers(registry);
  RegisterImportHandlers(registry);
  // The organisation's portal generation is an admin handler, hence the other context type.
  registry.AddHandler<AdminContext>(kGeneratePortalasAPIsForOrg, GeneratePortalasAPIsForOrg);
}

}  // namespace orv::dashboard::apis::api
