#include "dashboard/web/page_registration.hpp"

#include "dashboard/web/sign_in.hpp"

namespace orv::dashboard::web {

void RegisterPages(Registry& registry) {
  registry.AddHandler<Context>("LogoutHandler", LogoutHandler);
}

}  // namespace orv::dashboard::web
