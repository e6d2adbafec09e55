/*
 * Keeps handlers, middleware and I/O-thread checks in maps by name and gives null for a name it
 * does not hold. A later registration replaces the earlier one, but the first handler or
 * middleware name to be repeated is remembered, and CheckNamesUnique turns it into an error. That
 * check therefore belongs after the last registration. Checks may be replaced without being
 * reported.
 */
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::web {

void Registry::AddMiddleware(std::string_view name, router::Middleware middleware) {
  auto [it, added] = middleware_.insert_or_assign(std::string(name), std::move(middleware));
  if (!added) NoteTwice("middleware", name);
}

// The pointer leads into the map: adding other names leaves it valid, while registering this name
// again changes the middleware behind it.
const router::Middleware* Registry::FindMiddleware(std::string_view name) const {
  auto it = middleware_.find(name);
  return it == middleware_.end() ? nullptr : &it->second;
}

void Registry::SetIoThreadCheck(std::string_view name, IoThreadCheck check) {
  // Shared ownership lets a caller that has fetched a check go on using it after another has
  // replaced it in the map.
  io_thread_checks_.insert_or_assign(std::string(name),
                                     std::make_shared<const IoThreadCheck>(std::move(check)));
}

void Registry::MarkNeverBlocks(std::string_view name) {
  // One answer for every request: nothing to hold, and not null. It owns nothing, so that
  // handing it out counts no use on memory every I/O thread would share.
  static const http::Prepared nothing_held;
  SetIoThreadCheck(name, [](const http::Request&, const UserSession&) {
    // Built from an empty owner, the pointer is non-null yet has no use count. Nothing keeps its
    // target alive, which is why that is static.
    return std::shared_ptr<const http::Prepared>(std::shared_ptr<void>(), &nothing_held);
  });
}

std::shared_ptr<const IoThreadCheck> Registry::IoThreadCheckOf(std::string_view name) const {
  auto it = io_thread_checks_.find(name);
  return it == io_thread_checks_.end() ? nullptr : it->second;
}

void Registry::SetPortalPageCheck(std::string_view name, PortalPageCheck check) {
  portal_page_checks_.insert_or_assign(std::string(name),
                                       std::make_shared<const PortalPageCheck>(std::move(check)));
}

std::shared_ptr<const PortalPageCheck> Registry::PortalPageCheckOf(std::string_view name) const {
  auto it = portal_page_checks_.find(name);
  return it == portal_page_checks_.end() ? nullptr : it->second;
}

void Registry::NoteTwice(std::string_view kind, std::string_view name) {
  // Only the first repeat is kept, so the error names the earliest clash and not the latest.
  if (first_twice_.empty()) first_twice_ = std::string(kind) + " \"" + std::string(name) + "\"";
}

Status Registry::CheckNamesUnique() const {
  if (first_twice_.empty()) return Ok();
  return Fail("route registry: " + first_twice_ + " registered twice");
}

}  // namespace orv::dashboard::web
