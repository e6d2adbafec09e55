#pragma once
// What the backends that reach a mail service over HTTP share (internal to the driver): the
// settings check, rendering both bodies, posting one request with the time limit and logging
// the outcome. A backend adds only its request and its reading of the answer.
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "emaildriver/email_backend.hpp"
#include "lib/errors/error.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::emaildriver {

// The base of the backends that talk to a server (SMTP too): a time limit and the outcome of Init.
class TimedBackend : public EmailBackend {
 public:
  std::chrono::milliseconds timeout() const { return timeout_; }
  void set_timeout(std::chrono::milliseconds t) { timeout_ = t; }
  bool enabled() const { return enabled_; }

 protected:
  std::chrono::milliseconds timeout_{30000};
  bool enabled_ = false;
};

class HttpServiceBackend : public TimedBackend {
 public:
  Status Send(const EmailMeta& meta, const nlohmann::json& data,
              const OrvTemplateName& text_template, const OrvTemplateName& html_template,
              std::string_view org_id, std::string_view styles) final;

 protected:
  using HttpRequest = platform::curl::HttpRequest;
  using HttpResponse = platform::curl::HttpResponse;

  // The texts a service's backend is known by.
  struct Texts {
    std::string_view name;        // in Init's "<name> requires a configuration map"
    std::string_view not_set_up;  // the error of a Send before a successful Init
    std::string_view error_log;   // starts the error line of a failed send
  };
  explicit HttpServiceBackend(Texts texts) : texts_(texts) {}

  struct Bodies {
    std::string html;
    std::string text;
  };

  // How the service took one exchange, and what the log says of it.
  struct Reading {
    std::optional<std::string> sending;   // info line, written whatever the outcome
    std::optional<Error> error;           // the service's refusal; nothing when it took the mail
    std::optional<std::string> response;  // error line after the error's own
  };

  // One required key: its value goes to `into`; when it is absent Init fails with `missing`.
  struct RequiredKey {
    const char* key;
    std::string* into;
    const char* missing;
  };
  // Reads the keys in order, each value stored before the next key is checked, and the
  // optional "BaseURL" into `base_url` (when given and set); enables the backend on success.
  Status Configure(const EmailSettings* settings, std::initializer_list<RequiredKey> keys,
                   std::string* base_url = nullptr);

  // The request for one message; the time limit is added by Send.
  virtual HttpRequest Request(const EmailMeta& meta, const Bodies& bodies) const = 0;
  // Reads the service's answer; `answer` is null when none came (Send then fails with the
  // transfer's error).
  virtual Reading Read(const EmailMeta& meta, const HttpResponse* answer) const = 0;

  // "<service> answered status <code>: <why>".
  static Error Refused(std::string_view service, const HttpResponse& answer, std::string_view why);

 private:
  Texts texts_;
};

// A POST of the fields as a form.
platform::curl::HttpRequest FormPost(std::string url,
                                     const std::vector<platform::curl::Header>& fields);
// A POST of the value as JSON (invalid UTF-8 replaced).
platform::curl::HttpRequest JsonPost(std::string url, const nlohmann::json& body);
// `base` without its trailing slashes, "/" and `path`.
std::string JoinUrl(std::string_view base, std::string_view path);

}  // namespace orv::emaildriver
