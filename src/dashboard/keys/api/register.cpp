#include "dashboard/keys/api/handlers.hpp"

#include "dashboard/keys/api/route_names.hpp"

namespace orv::dashboard::keys::api {

void RegisterHandlers(web::Registry& registry) {
  const std::pair<std::string_view, void (*)(APIContext&)> handlers[] = {
      {kGetKeyDetail, GetKeyDetail},
      {kGetKeys, GetKeys},
      {kSearchKeys, SearchKeys},
      {kGetKeysDetailed, GetKeysDetailed},
      {kPreviewKey, PreviewKey},
      {kCreateKey, CreateKey},
      {kCreateKeyWithBasicAuth, CreateKeyWithBasicAuth},
      {kCreateCustomKey, CreateCustomKey},
      {kUpdateKey, UpdateKey},
      {kDeleteKey, DeleteKey},
  };
  for (const auto& [name, handler] : handlers) registry.AddHandler<APIContext>(name, handler);
}

}  // namespace orv::dashboard::keys::api
