/*
 * Sends one e-mail through the backend set for the server, adding the organisation's styles,
 * unless notifications are switched off.
 */
#include "dashboard/portal/meta_backend.hpp"

#include "config/global.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/services/email_handler.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::portal {

Status MetaBackend::Send(const emaildriver::EmailMeta& meta, const nlohmann::json& data,
                         std::string_view text_template, std::string_view html_template,
                         std::string_view org_id) const {
  // Tested before the backend, so a server with mail off and no backend still reports success.
  if (!config::Global()->EmailBackend.EnableEmailNotifications) {
    orv::log::Get().Info("Email notifications disabled, skipping Send()");
    return Ok();
  }
  auto backend = services::EmailHandler();
  if (!backend) return Fail(std::string(kNoEmailBackend), ErrorKind::kFailedPrecondition);
  // No style document leaves the styles empty.
  PortalCSS styles;
  (void)PortalDBHandler{}.GetOneBySearchParam({{"org_id", std::string(org_id)}}, styles);
  // A failed style look-up does not hold the message back; the backend's answer alone is the
  // result.
  return backend->Send(meta, data, std::string(text_template), std::string(html_template), org_id,
                       styles.EmailCSS);
}

}  // namespace orv::dashboard::portal
