#pragma once
// The one path by which the server sends e-mail: the backend chosen at start
// (services::EmailHandler), the global e-mail switch, and the organisation's e-mail styles
// ("email_css" of its PortalCSS) handed to every HTML message.
//
//   MetaBackend{}.Send(envelope, data, "welcomeEmail", "welcomeEmail", org_id);
//
// Send is synchronous (the backend's call has its time limit); callers that must not wait
// run it on the mail outbox (gatewaylink::SubmitEmail).
#include <string_view>

#include <nlohmann/json.hpp>

#include "emaildriver/email_backend.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::portal {

inline constexpr std::string_view kNoEmailBackend = "no e-mail backend is set up";

struct MetaBackend {
  // Nothing to read: the backend has its own settings.
  Status Init(const emaildriver::EmailSettings*) { return Ok(); }

  // With notifications off: nothing is read or sent, and no error (logged at info level).
  // Notifications on but no backend chosen at start: kNoEmailBackend. Otherwise the backend's
  // answer.
  Status Send(const emaildriver::EmailMeta& meta, const nlohmann::json& data,
              std::string_view text_template, std::string_view html_template,
              std::string_view org_id) const;
};

}  // namespace orv::dashboard::portal
