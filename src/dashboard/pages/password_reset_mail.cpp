#include "dashboard/pages/password_reset_mail.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "config/global.hpp"
#include "dashboard/services/email_handler.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/urls.hpp"
#include "gatewaylib/log/logger.hpp"
#include "platform/http/worker_pool.hpp"

namespace orv::dashboard::pages {
namespace {

namespace log = gatewaylib::log;

constexpr std::string_view kTemplate = "PasswordResetNotification";
constexpr std::size_t kSenders = 2;
constexpr std::size_t kQueueLimit = 256;

log::Entry Log() { return log::Shared().WithField("prefix", "email"); }

// The mails in flight, so that tests and shutdown can wait for them.
struct Outbox {
  platform::http::WorkerPool pool{kSenders, kQueueLimit};
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
};

Outbox& TheOutbox() {
  static Outbox outbox;
  return outbox;
}

void Send(const emaildriver::EmailMeta& meta, const nlohmann::json& data,
          const std::string& org_id) {
  auto backend = services::EmailHandler();
  if (!backend) {
    Log().Error("Could not send password reset e-mail: no e-mail backend is set up");
    return;
  }
  if (auto st =
          backend->Send(meta, data, std::string(kTemplate), std::string(kTemplate), org_id, "");
      !st) {
    Log().WithError(st.error().message).Error("Could not send password reset e-mail");
  }
}

}  // namespace

void HandlePasswordResetEvent(const users::User& user, const std::string& token) {
  if (token.empty()) return;
  users::OrganisationDocument org;
  if (!org.GetById(user.OrgID)) {
    Log().Error(fmt::format("Org not found: {}", user.OrgID));
    return;
  }
  auto conf = config::Global();
  emaildriver::EmailMeta meta{.RecipientEmail = user.EmailAddress,
                              .RecipientName = "admin",
                              .FromEmail = conf->EmailBackend.DefaultFromEmail,
                              .FromName = conf->EmailBackend.DefaultFromName,
                              .Subject = "Password reset"};
  std::string link = fmt::format("{}/password_reset?reset_token={}", web::GetDashboardURL(), token);
  // The templates read the members by the names they write: {{.Data.ResetUrl}}.
  nlohmann::json data = {{"Event", "password_reset_event"}, {"Data", {{"ResetUrl", link}}}};

  auto& outbox = TheOutbox();
  {
    std::lock_guard lock(outbox.mu);
    ++outbox.running;
  }
  auto done = [&outbox] {
    std::lock_guard lock(outbox.mu);
    if (--outbox.running == 0) outbox.idle.notify_all();
  };
  bool queued = outbox.pool.TrySubmit([meta, data = std::move(data), org_id = user.OrgID, done] {
    Send(meta, data, org_id);
    done();
  });
  if (!queued) {
    Log().Error("Too many e-mails at once: password reset e-mail not sent");
    done();
  }
}

void WaitForPasswordResetMails() {
  auto& outbox = TheOutbox();
  std::unique_lock lock(outbox.mu);
  outbox.idle.wait(lock, [&outbox] { return outbox.running == 0; });
}

}  // namespace orv::dashboard::pages
