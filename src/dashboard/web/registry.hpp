#pragma once
// The implementations behind the names in the route tables. Each subsystem registers its
// handlers and middleware at start (one call from the start-up sequence); the route build
// mounts a route only when its handler and every guard of its chain are registered.
//
//   registry.AddHandler<APIContext>("GetAPIList", apis::GetAPIList);
//   registry.AddMiddleware("APIAuthorisationRequired", Use<APIContext>(APIAuthorisationRequired));
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "dashboard/web/context.hpp"

namespace orv::dashboard::web {

class Registry {
 public:
  template <class Ctx>
  void AddHandler(std::string name, HandlerOf<Ctx> handler) {
    handlers_[{std::type_index(typeid(Ctx)), std::move(name)}] =
        std::make_shared<HandlerOf<Ctx>>(std::move(handler));
  }
  template <class Ctx>
  const HandlerOf<Ctx>* FindHandler(std::string_view name) const {
    auto it = handlers_.find({std::type_index(typeid(Ctx)), std::string(name)});
    return it == handlers_.end() ? nullptr : static_cast<const HandlerOf<Ctx>*>(it->second.get());
  }

  void AddMiddleware(std::string name, router::Middleware middleware);
  const router::Middleware* FindMiddleware(std::string_view name) const;

  // Wraps every inner router mounted on the outer router (the audit log); none by default.
  // The wrapper serves the router itself, so it can read what the chain left on the
  // request's exchange once the answer is made.
  using RouterWrapper = std::function<http::Handler(const router::Router& inner)>;
  void SetRouterWrapper(RouterWrapper wrapper) { router_wrapper_ = std::move(wrapper); }
  const RouterWrapper& router_wrapper() const { return router_wrapper_; }

 private:
  std::map<std::pair<std::type_index, std::string>, std::shared_ptr<void>> handlers_;
  std::map<std::string, router::Middleware, std::less<>> middleware_;
  RouterWrapper router_wrapper_;
};

}  // namespace orv::dashboard::web
