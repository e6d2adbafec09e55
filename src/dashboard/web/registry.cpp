#include "dashboard/web/registry.hpp"

namespace orv::dashboard::web {

void Registry::AddMiddleware(std::string name, router::Middleware middleware) {
  middleware_[std::move(name)] = std::move(middleware);
}

const router::Middleware* Registry::FindMiddleware(std::string_view name) const {
  auto it = middleware_.find(name);
  return it == middleware_.end() ? nullptr : &it->second;
}

}  // namespace orv::dashboard::web
