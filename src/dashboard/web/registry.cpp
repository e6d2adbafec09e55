#include "dashboard/web/registry.hpp"

namespace orv::dashboard::web {

void Registry::AddMiddleware(std::string_view name, router::Middleware middleware) {
  auto [it, added] = middleware_.insert_or_assign(std::string(name), std::move(middleware));
  if (!added) NoteTwice("middleware", name);
}

const router::Middleware* Registry::FindMiddleware(std::string_view name) const {
  auto it = middleware_.find(name);
  return it == middleware_.end() ? nullptr : &it->second;
}

void Registry::NoteTwice(std::string_view kind, std::string_view name) {
  if (first_twice_.empty()) first_twice_ = std::string(kind) + " \"" + std::string(name) + "\"";
}

Status Registry::CheckNamesUnique() const {
  if (first_twice_.empty()) return Ok();
  return Fail("route registry: " + first_twice_ + " registered twice");
}

}  // namespace orv::dashboard::web
