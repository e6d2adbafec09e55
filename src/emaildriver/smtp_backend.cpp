#include <fmt/format.h>

#include <charconv>

#include "emaildriver/backends.hpp"
#include "emaildriver/log.hpp"
#include "emaildriver/mime.hpp"
#include "emaildriver/settings_util.hpp"
#include "emaildriver/templates.hpp"
#include "platform/curl/smtp.hpp"

namespace orv::emaildriver {
namespace {

Result<std::pair<std::string, std::string>> AddressError(std::string_view address, std::string_view why) {
  return Fail(fmt::format("address {}: {}", address, why));
}

// The port as a number; text that is not one gives 0.
int PortNumber(std::string_view text) {
  int port = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), port);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return 0;
  return port;
}

}  // namespace

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  if (address.starts_with("[")) {
    auto end = address.find(']');
    if (end == std::string_view::npos) return AddressError(address, "missing ']' in address");
    if (end + 1 == address.size()) return AddressError(address, "missing port in address");
    if (address[end + 1] != ':') return AddressError(address, "missing port in address");
    std::string_view host = address.substr(1, end - 1);
    std::string_view port = address.substr(end + 2);
    if (port.find_first_of("[]") != std::string_view::npos) return AddressError(address, "unexpected ']' in address");
    return std::pair{std::string(host), std::string(port)};
  }
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return AddressError(address, "missing port in address");
  std::string_view host = address.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return AddressError(address, "too many colons in address");
  if (host.find_first_of("[]") != std::string_view::npos) return AddressError(address, "unexpected '[' in address");
  return std::pair{std::string(host), std::string(address.substr(colon + 1))};
}

Status SMTPEmailBackend::Init(const EmailSettings* settings) {
  enabled_ = false;
  Log().Info("initializing SMTP email driver");
  if (!settings) return Fail("SmtpEmailBackend requires a config map");
  std::string user = Setting(*settings, "SMTPUsername").value_or("");
  std::string pass = Setting(*settings, "SMTPPassword").value_or("");
  if (user.empty() || pass.empty()) {
    Log().Info("SMTPUsername and/or SMTPPassword not set - smtp driver configured for no-auth");
  }
  auto split = SplitHostPort(Setting(*settings, "SMTPAddress").value_or(""));
  if (!split) return std::unexpected(split.error());
  auto [host, port_text] = *split;
  if (port_text.empty()) port_text = Setting(*settings, "SMTPPort").value_or("");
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
