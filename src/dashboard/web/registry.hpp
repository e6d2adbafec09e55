#pragma once
// The implementations behind the names in the route tables. Each subsystem registers its
// handlers and middleware at start (one call from the start-up sequence); the route build
// mounts a route only when its handler and every guard of its chain are registered. A name
// is registered once: a second registration is kept aside and reported by CheckNamesUnique,
// which the start-up turns into a fatal error.
//
//   registry.AddHandler<APIContext>(apis::api::kGetAPIList, apis::api::GetAPIList);
//   registry.AddMiddleware(access::kAPIAuthorisationRequired, Use<APIContext>(...));
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "dashboard/services/generation_counter.hpp"
#include "dashboard/web/context.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::web {

// Asked on the listener's I/O thread once the caller's session is read (the request's path
// parameters filled as the route will see them), and it must not wait on anything: whether
// the handler can answer the request there. Null: the request goes to a worker, as every
// request may. Otherwise the request is answered on the I/O thread, and what the check gave
// is held with the request until the answer is made, for the handler to take up
// (access::HeldForAnswer): what the check found cannot go away in between.
using IoThreadCheck = std::function<std::shared_ptr<const http::Prepared>(
    const http::Request& request, const UserSession& session)>;

// The same for a portal page nobody need be signed in for, asked on the I/O thread once the
// portal generation (services::PortalGeneration) is read for the request: whether the page
// can be answered there from what is kept for that generation (what it gives is held as
// above). The generation read ahead is one read after the request came in, so what is kept
// for it shows every write finished before.
using PortalPageCheck = std::function<std::shared_ptr<const http::Prepared>(
    const http::Request& request, const services::Generation& portal_generation)>;

class Registry {
 public:
  // One name may serve several contexts (a management and an admin handler of one name).
  template <class Ctx>
  void AddHandler(std::string_view name, HandlerOf<Ctx> handler) {
    auto [it, added] =
        handlers_.insert_or_assign({std::type_index(typeid(Ctx)), std::string(name)},
                                   std::make_shared<HandlerOf<Ctx>>(std::move(handler)));
    if (!added) NoteTwice("handler", name);
  }
  template <class Ctx>
  const HandlerOf<Ctx>* FindHandler(std::string_view name) const {
    auto it = handlers_.find({std::type_index(typeid(Ctx)), std::string(name)});
    return it == handlers_.end() ? nullptr : static_cast<const HandlerOf<Ctx>*>(it->second.get());
  }

  // Gives a handler the check that tells, request by request, whether it can answer on the
  // I/O thread (used only while no step of the route's chain may wait; see MountApi). A
  // second check for a name replaces the first.
  void SetIoThreadCheck(std::string_view name, IoThreadCheck check);
  // A handler whose answer never waits on anything (no store, Redis or disk read, no outgoing
  // call, no lock held for long): its check always says yes, holding nothing.
  void MarkNeverBlocks(std::string_view name);
  // The handler's check; null when it has none (its requests always go to a worker).
  std::shared_ptr<const IoThreadCheck> IoThreadCheckOf(std::string_view name) const;
  // Gives a portal page's handler its check (used only while the audit log is off; see
  // GeneratePortalRoutes). A second check for a name replaces the first.
  void SetPortalPageCheck(std::string_view name, PortalPageCheck check);
  // The handler's portal page check; null when it has none.
  std::shared_ptr<const PortalPageCheck> PortalPageCheckOf(std::string_view name) const;

  void AddMiddleware(std::string_view name, router::Middleware middleware);
  const router::Middleware* FindMiddleware(std::string_view name) const;

  // Fails, naming the first name registered twice, when there was one (the later
  // registration of a name replaces the earlier).
  Status CheckNamesUnique() const;

  // Wraps every inner router mounted on the outer router (the audit log); none by default.
  // The wrapper serves the router itself, so it can read what the chain left on the
  // request's exchange once the answer is made.
  using RouterWrapper = std::function<http::Handler(const router::Router& inner)>;
  void SetRouterWrapper(RouterWrapper wrapper) { router_wrapper_ = std::move(wrapper); }
  const RouterWrapper& router_wrapper() const { return router_wrapper_; }

 private:
  void NoteTwice(std::string_view kind, std::string_view name);

  std::map<std::pair<std::type_index, std::string>, std::shared_ptr<void>> handlers_;
  std::map<std::string, router::Middleware, std::less<>> middleware_;
  RouterWrapper router_wrapper_;
  std::map<std::string, std::shared_ptr<const IoThreadCheck>, std::less<>> io_thread_checks_;
  std::map<std::string, std::shared_ptr<const PortalPageCheck>, std::less<>> portal_page_checks_;
  std::string first_twice_;  // `handler "X"` or `middleware "X"`; empty: none
};

}  // namespace orv::dashboard::web
