#include "dashboard/web/page_registration.hpp"

#include "dashboard/web/bootstrap_page.hpp"
#include "dashboard/web/index_page.hpp"
#include "dashboard/web/language_loader.hpp"
#include "dashboard/web/login.hpp"
#include "dashboard/web/password_reset.hpp"
#include "dashboard/web/sign_in.hpp"

namespace orv::dashboard::web {

void RegisterPages(Registry& registry) {
  registry.AddHandler<Context>("LoginHandler", LoginHandler);
  registry.AddHandler<Context>("LogoutHandler", LogoutHandler);
  registry.AddHandler<Context>("PasswordResetHandler", PasswordResetHandler);
  registry.AddHandler<APIContext>("LanguageLoader", LanguageLoader);
  registry.AddHandler<Context>("ShowIndex", ShowIndex);
  // The set-up calls the admin and management API handlers, which register after the pages:
  // they are looked up by name when a set-up runs. The registry owns this handler, so it
  // outlives it.
  registry.AddHandler<Context>("Bootstrap", [&registry](Context& ctx) {
    Bootstrap(ctx, BootstrapOperationsFrom(registry));
  });
}

}  // namespace orv::dashboard::web
