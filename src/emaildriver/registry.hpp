#pragma once
// The backends by code, one instance each for the whole process, and the choice of the
// server's e-mail handler at start.
#include <map>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "emaildriver/email_backend.hpp"

namespace orv::emaildriver {

// "mandrill", "sendgrid", "mailgun", "amazonses", "smtp", "mock" (matched exactly).
const std::map<std::string, std::shared_ptr<EmailBackend>, std::less<>>& EmailBackendCodes();

// The backend of `code`, or kEmailBackendCodeError.
Result<std::shared_ptr<EmailBackend>> FindEmailBackend(std::string_view code);

// The handler for the configuration's e-mail section, chosen once at start:
// notifications off: the mock (not initialised); an unknown code: none (logged
// "Failed to initialise email handler"); otherwise the backend after Init, kept even when
// Init fails (logged "Email driver initialisation failed"; its sends then fail).
std::shared_ptr<EmailBackend> SelectEmailBackend(const config::EmailBackendSettings& settings);

}  // namespace orv::emaildriver
