/*
 * Delivers mail over SMTP through libcurl, with its own Init and Send instead of the shared HTTP
 * course. Init turns the settings into host, port and credentials and sets enabled_ last; Send
 * requires that flag, renders both bodies, has them built into one MIME message and hands it over
 * with the stored connection data. Each failure is logged once here and returned to the caller.
 */
#include <charconv>

#include "emaildriver/backends.hpp"
#include "emaildriver/log.hpp"
#include "emaildriver/mime.hpp"
#include "emaildriver/settings_util.hpp"
#include "emaildriver/templates.hpp"
#include "lib/netaddr/host_port.hpp"
#include "platform/curl/smtp.hpp"

namespace orv::emaildriver {
namespace {

// The port as a number; text that is not one gives 0.
int PortNumber(std::string_view text) {
  int port = 0;
  // from_chars stops at the first character that does not fit, so the end pointer is compared as
  // well: "587" gives 587, but "587x" gives 0. Empty text and numbers too large for an int also
  // give 0.
  auto res = std::from_chars(text.data(), text.data() + text.size(), port);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return 0;
  return port;
}

}  // namespace

Status SMTPEmailBackend::Init(const EmailSettings* settings) {
  // Cleared first, so a repeated Init that fails leaves the backend disabled even if an earlier
  // one succeeded.
  enabled_ = false;
  Log().Info("initializing SMTP email driver");
  if (!settings) return Fail("SmtpEmailBackend requires a config map");
  std::string user = Setting(*settings, "SMTPUsername").value_or("");
  std::string pass = Setting(*settings, "SMTPPassword").value_or("");
  // This branch only logs; both values are stored below as they are, even when just one is set.
  if (user.empty() || pass.empty()) {
    Log().Info("SMTPUsername and/or SMTPPassword not set - smtp driver configured for no-auth");
  }
  auto split = netaddr::SplitHostPort(Setting(*settings, "SMTPAddress").value_or(""));
  if (!split) return std::unexpected(split.error());
  auto [host, port_text] = *split;
  // A port in the address wins: "mail.example.org:587" with SMTPPort "25" uses 587. SMTPPort is
  // read only when the split yields no port.
  if (port_text.empty()) port_text = Setting(*settings, "SMTPPort").value_or("");
  // The members change only after the address has been split without error, so a failed Init
  // leaves the earlier host and credentials in place.
  host_ = host;
  port_ = PortNumber(port_text);
  user_ = user;
  pass_ = pass;
  enabled_ = true;
  Log().Info("SMTP email driver initialized");
  return Ok();
}

Status SMTPEmailBackend::Send(const EmailMeta& meta, const nlohmann::json& data,
                              const OrvTemplateName& text_template, const OrvTemplateName& html_template,
                              std::string_view, std::string_view styles) {
  if (!enabled_) {
    Log().Warning("SMTP driver not initialized.");
    return Fail(std::string(kDriverInitializationError));
  }
  auto text = RenderTextBody(text_template, data);
  if (!text) {
    Log().WithError(text.error().message).Error("error executing text template");
    return std::unexpected(text.error());
  }
  auto html = RenderHtmlBody(html_template, data, styles);
  if (!html) {
    Log().WithError(html.error().message).Error("error executing html template");
    return std::unexpected(html.error());
  }
  auto message = BuildMimeMessage({.from_name = meta.FromName,
                                   .from_email = meta.FromEmail,
                                   .to_email = meta.RecipientEmail,
                                   .subject = meta.Subject,
                                   .html = *html,
                                   .text = *text});
  // If building the message failed, nothing is sent and its error takes the place of the send
  // result, so both cases share the log line and return below. The envelope addresses passed here
  // are the same ones BuildMimeMessage has checked and written into the headers.
  Status sent = message ? platform::curl::SendMail({.host = host_,
                                                    .port = port_,
                                                    .user = user_,
                                                    .password = pass_,
                                                    .timeout = timeout_},
                                                   meta.FromEmail, {meta.RecipientEmail}, *message)
                        : Status(std::unexpected(message.error()));
  if (!sent) {
    Log().WithError(sent.error().message).Error("error sending mail");
    return sent;
  }
  Log().WithField("host", host_).WithField("from", meta.FromEmail).WithField("to", meta.RecipientEmail).Debug("email sent");
  return Ok();
}

}  // namespace orv::emaildriver
