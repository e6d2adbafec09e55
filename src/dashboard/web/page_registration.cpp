#include "dashboard/web/page_registration.hpp"

#include "dashboard/web/index_page.hpp"
#include "dashboard/web/language_loader.hpp"
#include "dashboard/web/login.hpp"
#include "dashboard/web/sign_in.hpp"

namespace orv::dashboard::web {

void RegisterPages(Registry& registry) {
  registry.AddHandler<Context>("LoginHandler", LoginHandler);
  registry.AddHandler<Context>("LogoutHandler", LogoutHandler);
  registry.AddHandler<APIContext>("LanguageLoader", LanguageLoader);
  registry.AddHandler<Context>("ShowIndex", ShowIndex);
}

}  // namespace orv::dashboard::web
