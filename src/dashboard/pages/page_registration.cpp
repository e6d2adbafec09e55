#include "dashboard/pages/page_registration.hpp"

#include "dashboard/pages/bootstrap_page.hpp"
#include "dashboard/pages/index_page.hpp"
#include "dashboard/pages/language_loader.hpp"
#include "dashboard/pages/login.hpp"
#include "dashboard/pages/logout.hpp"
#include "dashboard/pages/password_reset.hpp"
#include "dashboard/pages/route_names.hpp"

namespace orv::dashboard::pages {

using web::APIContext;
using web::Context;

void RegisterPages(Registry& registry) {
  registry.AddHandler<Context>(kLoginHandler, LoginHandler);
  registry.AddHandler<Context>(kLogoutHandler, LogoutHandler);
  registry.AddHandler<Context>(kPasswordResetHandler, PasswordResetHandler);
  registry.AddHandler<APIContext>(kLanguageLoader, LanguageLoader);
  registry.AddHandler<Context>(kShowIndex, ShowIndex);
  // The set-up calls the admin and management API handlers, which register after the pages:
  // they are looked up by name when a set-up runs. The registry owns this handler, so it
  // outlives it.
  registry.AddHandler<Context>(
      kBootstrap, [&registry](Context& ctx) { Bootstrap(ctx, BootstrapOperationsFrom(registry)); });
}

}  // namespace orv::dashboard::pages
