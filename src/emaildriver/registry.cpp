/*
 * Keeps the table of backends and picks one from the configuration. Because the table holds shared
 * pointers, the Init done by SelectEmailBackend changes the same object that a later
 * FindEmailBackend returns for that code. Nothing here locks a backend, so the selection belongs
 * before the first send.
 */
#include "emaildriver/registry.hpp"

#include "emaildriver/backends.hpp"
#include "emaildriver/log.hpp"

namespace orv::emaildriver {

const std::map<std::string, std::shared_ptr<EmailBackend>, std::less<>>& EmailBackendCodes() {
  // Built on the first call. The transparent std::less<> lets FindEmailBackend look up a
  // string_view without making a std::string.
  static const std::map<std::string, std::shared_ptr<EmailBackend>, std::less<>> codes = {
      {"mandrill", std::make_shared<MandrillEmailBackend>()},
      {"sendgrid", std::make_shared<SendGridEmailBackend>()},
      {"mailgun", std::make_shared<MailgunEmailBackend>()},
      {"amazonses", std::make_shared<AmazonSESEmailBackend>()},
      {"smtp", std::make_shared<SMTPEmailBackend>()},
      {"mock", std::make_shared<MockEmailBackend>()},
  };
  return codes;
}

Result<std::shared_ptr<EmailBackend>> FindEmailBackend(std::string_view code) {
  const auto& codes = EmailBackendCodes();
  auto it = codes.find(code);
  if (it == codes.end()) return Fail(std::string(kEmailBackendCodeError));
  return it->second;
}

std::shared_ptr<EmailBackend> SelectEmailBackend(const config::EmailBackendSettings& settings) {
  // Dereferencing without a check holds because "mock" is in the table; removing that entry would
  // break this line.
  if (!settings.EnableEmailNotifications) return *FindEmailBackend("mock");
  auto backend = FindEmailBackend(settings.Code);
  if (!backend) {
    Log().WithField("code", settings.Code).WithError(backend.error().message).Error("Failed to initialise email handler");
    return nullptr;
  }
  // The configuration cannot tell an absent map from an empty one; both count as absent.
  const EmailSettings* map = settings.Settings.empty() ? nullptr : &settings.Settings;
  // A failed Init does not stop the start: the caller still gets a non-null backend, whereas an
  // unknown code gives null.
  if (auto st = (*backend)->Init(map); !st) {
    Log().WithError(st.error().message).Error("Email driver initialisation failed");
  }
  return *backend;
}

}  // namespace orv::emaildriver
