#include "dashboard/startup/registrations.hpp"

#include <mutex>

#include "dashboard/access/access_registration.hpp"
#include "dashboard/access/developer_check.hpp"
#include "dashboard/analytics/api/handlers.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/gatewaylink/api/handlers.hpp"
#include "dashboard/gatewaylink/api_event_listener.hpp"
#include "dashboard/gatewaylink/event_listeners.hpp"
#include "dashboard/keys/api/handlers.hpp"
#include "dashboard/portal/api/handlers.hpp"
#include "dashboard/pages/page_registration.hpp"
#include "dashboard/pages/password_reset_mail.hpp"
#include "dashboard/portalkeys/listeners.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "dashboard/services/instrument.hpp"
#include "dashboard/sso/api/handlers.hpp"
#include "dashboard/users/api/handlers.hpp"
#include "dashboard/web/instrumentation_middleware.hpp"
#include "dashboard/web/route_names.hpp"
#include "dashboard/web/urls.hpp"

namespace orv::dashboard::startup {

void RegisterRouteImplementations(web::Registry& registry) {
  // Each subsystem adds its handlers and middleware here as it is built (session
  // authentication and CSRF, the pages, the node API, the management and admin APIs, the
  // portal, the audit wrapper). Routes whose handler or guard is missing stay unmounted.
  access::RegisterAccessControl(registry);
  sso::api::RegisterHandlers(registry);
  registry.AddMiddleware(web::kInstrumentationMW, web::InstrumentationMW(services::Instrument()));
  pages::RegisterPages(registry);
  users::api::RegisterHandlers(registry);
  analytics::api::RegisterHandlers(registry);
  gatewaylink::api::RegisterHandlers(registry);
  apis::api::RegisterHandlers(registry);
  keys::api::RegisterHandlers(registry);
  portal::api::RegisterHandlers(registry);
  access::RegisterDeveloperCheck(registry);
}

Result<std::shared_ptr<web::Registry>> BuildRegistry(
    const std::function<void(web::Registry&)>& register_all) {
  auto registry = std::make_shared<web::Registry>();
  register_all(*registry);
  if (auto unique = registry->CheckNamesUnique(); !unique) return std::unexpected(unique.error());
  return registry;
}

void SetupGlobalEvents() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& emitter = services::Emitter();
    emitter.SetMaxListeners(100);
    gatewaylink::RegisterApiEventListener(emitter);
    emitter.OnTyped<users::User, std::string>("password_reset_event",
                                              pages::HandlePasswordResetEvent);
    gatewaylink::RegisterKeyAndTokenListeners(emitter);
    portalkeys::RegisterPortalListeners(emitter, [](const users::OrganisationDocument& org) {
      const std::string id = org.Id.Hex();
      return web::GetPortalURL({.id_hex = id,
                                .owner_slug = org.OwnerSlug,
                                .cname_enabled = org.CNAMEEnabled,
                                .cname = org.CNAME});
    });
    // Each subsystem registers its listeners here as it is built: "api_event", "key_event",
    // "hashed_key_event", "key_request_event", "password_reset_event",
    // "portal_password_reset_event", "revoke_token_event", "revoke_all_tokens_event".
  });
}

}  // namespace orv::dashboard::startup
