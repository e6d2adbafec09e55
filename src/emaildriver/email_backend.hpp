#pragma once
// The e-mail driver: one interface, EmailBackend, with a backend per mail service. A
// backend renders the body twice from the process-wide e-mail template sets (HTML and plain
// text) and hands both to its service in one synchronous call with a time limit.
//
//   auto backend = SelectEmailBackend(config->EmailBackend);   // at start, see registry.hpp
//   backend->Send(meta, record::ToJsonValue(data), "welcomeEmail", "welcomeEmail", org, css);
//
// Init runs once at start; Send may run from several threads at once afterwards.
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::emaildriver {

// The envelope of one message.
struct EmailMeta {
  std::string RecipientEmail;
  std::string RecipientName;
  std::string FromEmail;
  std::string FromName;
  std::string Subject;
};

// Names one template inside a template set.
using OrvTemplateName = std::string;

// The `settings` map of the configuration's e-mail section.
using EmailSettings = std::map<std::string, std::string>;

inline constexpr std::string_view kEmailBackendCodeError = "no backend with this code was found";
inline constexpr std::string_view kDriverInitializationError = "email driver initialization error";
inline constexpr std::string_view kNotSetUpWarning =
    "Plese check your email settings and restart Orv Dashboard in order for notifications to work";

class EmailBackend {
 public:
  virtual ~EmailBackend() = default;

  // Reads the backend's settings; `settings` is null when the configuration has none.
  // The backend sends only after a successful Init.
  virtual Status Init(const EmailSettings* settings) = 0;

  // Renders and sends one message; no error means the service accepted it. The
  // organisation id is accepted for the callers' sake and used by no backend.
  virtual Status Send(const EmailMeta& meta, const nlohmann::json& data,
                      const OrvTemplateName& text_template, const OrvTemplateName& html_template,
                      std::string_view org_id, std::string_view styles) = 0;
};

}  // namespace orv::emaildriver
