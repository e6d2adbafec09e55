#include "dashboard/keys/api/handlers.hpp"

namespace orv::dashboard::keys::api {

void RegisterHandlers(web::Registry& registry) {
  const std::pair<const char*, void (*)(APIContext&)> handlers[] = {
      {"GetKeyDetail", GetKeyDetail},
      {"GetKeys", GetKeys},
      {"SearchKeys", SearchKeys},
      {"GetKeysDetailed", GetKeysDetailed},
      {"PreviewKey", PreviewKey},
      {"CreateKey", CreateKey},
      {"CreateKeyWithBasicAuth", CreateKeyWithBasicAuth},
      {"CreateCustomKey", CreateCustomKey},
      {"UpdateKey", UpdateKey},
      {"DeleteKey", DeleteKey},
  };
  for (const auto& [name, handler] : handlers) registry.AddHandler<APIContext>(name, handler);
}

}  // namespace orv::dashboard::keys::api
