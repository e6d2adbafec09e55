#include "dashboard/apis/api/definition_schema.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/apis/api/route_names.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::apis::api {

void RegisterHandlers(web::Registry& registry) {
  if (auto compiled = CompileAPIDefinitionSchema(); !compiled) {
    orv::log::Get().Error("API definition schema: " + compiled.error().message);
  }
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
  registry.SetIoThreadCheck(kGetAPIDetail, KeptAPIDetail);
  registry.AddHandler<AdminContext>(kReloadURLs, ReloadURLs);
}

}  // namespace orv::dashboard::apis::api
