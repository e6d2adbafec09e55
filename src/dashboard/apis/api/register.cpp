#include "dashboard/apis/api/definition_schema.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "gatewaylib/log/logger.hpp"

namespace orv::dashboard::apis::api {

void RegisterHandlers(web::Registry& registry) {
  if (auto compiled = CompileAPIDefinitionSchema(); !compiled) {
    gatewaylib::log::Get().Error("API definition schema: " + compiled.error().message);
  }
  const std::pair<const char*, void (*)(APIContext&)> management[] = {
      {"GetAPIList", GetAPIList},
      {"APISearch", APISearch},
      {"APIGroups", APIGroups},
      {"GetAPIDetail", GetAPIDetail},
      {"GetAPIUrl", GetAPIUrl},
      {"ExportAPIDetail", ExportAPIDetail},
      {"AddAPI", AddAPI},
      {"UpdateAPIDetail", UpdateAPIDetail},
      {"RemoveAPI", RemoveAPI},
      {"GetApiNamesAndVersions", GetApiNamesAndVersions},
      {"GetRegisteredApiNamesAndVersions", GetRegisteredApiNamesAndVersions},
  };
  for (const auto& [name, handler] : management) {
    registry.AddHandler<APIContext>(name, handler);
  }
  registry.AddHandler<AdminContext>("ReloadURLs", ReloadURLs);
}

}  // namespace orv::dashboard::apis::api
