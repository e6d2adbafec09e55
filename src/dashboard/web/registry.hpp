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
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::web {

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

  // Marks a handler whose answer never waits on anything (no store, Redis or disk read, no
  // outgoing call, no lock held for long): once the caller's session is read, the listener may
  // answer it on its I/O thread.
  void MarkNeverBlocks(std::string_view name) { never_block_.emplace(name); }
  bool NeverBlocks(std::string_view name) const { return never_block_.contains(name); }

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
  std::set<std::string, std::less<>> never_block_;
  std::string first_twice_;  // `handler "X"` or `middleware "X"`; empty: none
};

}  // namespace orv::dashboard::web
