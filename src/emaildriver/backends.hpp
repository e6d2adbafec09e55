#pragma once
// The backends of the e-mail driver. Each reads its settings in Init (a key counts as set
// when present, even empty) and stays disabled when Init fails: every Send then logs a
// warning and fails. Calls to the mail services give up after timeout().
//
// Settings keys:
//   amazonses  "Endpoint", "AccessKeyId", "SecretAccessKey"
//   mailgun    "Domain", "PrivateKey", "PublicKey"; optional "BaseURL" (the API's base, ending in
//   /v3) mandrill   "ClientKey"; optional "BaseURL" (the API's base, ending in /api/1.0/) sendgrid
//   "ClientKey"; optional "BaseURL" (the host the mail-send path is added to) smtp "SMTPAddress"
//   (host:port), "SMTPPort" (used when the address ends in ":"),
//              "SMTPUsername", "SMTPPassword" (optional: without both, no authentication)
#include <string>

#include "emaildriver/email_backend.hpp"
#include "emaildriver/http_service.hpp"

namespace orv::emaildriver {

class AmazonSESEmailBackend : public HttpServiceBackend {
 public:
  AmazonSESEmailBackend()
      : HttpServiceBackend({.name = "AmazonSESEmailBackend",
                            .not_set_up = "Amazon SES email driver not initialised correctly",
                            .error_log = "Amazon SES error: "}) {}
  Status Init(const EmailSettings* settings) override;

 private:
  HttpRequest Request(const EmailMeta& meta, const Bodies& bodies) const override;
  Reading Read(const EmailMeta& meta, const HttpResponse* answer) const override;

  std::string endpoint_;
  std::string access_key_id_;
  std::string secret_access_key_;
};

class MailgunEmailBackend : public HttpServiceBackend {
 public:
  MailgunEmailBackend()
      : HttpServiceBackend({.name = "MailgunEmailBackend",
                            .not_set_up = "Driver not initialised correctly",
                            .error_log = "Mailgun API error: "}) {}
  Status Init(const EmailSettings* settings) override;

 private:
  HttpRequest Request(const EmailMeta& meta, const Bodies& bodies) const override;
  Reading Read(const EmailMeta& meta, const HttpResponse* answer) const override;

  std::string base_url_ = "https://api.mailgun.net/v3";
  std::string domain_;
  std::string private_key_;
  std::string public_key_;
};

class MandrillEmailBackend : public HttpServiceBackend {
 public:
  MandrillEmailBackend()
      : HttpServiceBackend({.name = "MandrillEmailBackend",
                            .not_set_up = "Driver not initialised correctly",
                            .error_log = "Mandrill error: "}) {}
  Status Init(const EmailSettings* settings) override;

 private:
  HttpRequest Request(const EmailMeta& meta, const Bodies& bodies) const override;
  Reading Read(const EmailMeta& meta, const HttpResponse* answer) const override;

  std::string base_url_ = "https://mandrillapp.com/api/1.0/";
  std::string client_key_;
};

class SendGridEmailBackend : public HttpServiceBackend {
 public:
  SendGridEmailBackend()
      : HttpServiceBackend({.name = "SendGridEmailBackend",
                            .not_set_up = "Driver not initialised correctly",
                            .error_log = "SendGrid API error: "}) {}
  Status Init(const EmailSettings* settings) override;

 private:
  HttpRequest Request(const EmailMeta& meta, const Bodies& bodies) const override;
  Reading Read(const EmailMeta& meta, const HttpResponse* answer) const override;

  std::string base_url_ = "https://api.sendgrid.com";
  std::string client_key_;
};

class SMTPEmailBackend : public TimedBackend {
 public:
  Status Init(const EmailSettings* settings) override;
  Status Send(const EmailMeta& meta, const nlohmann::json& data,
              const OrvTemplateName& text_template, const OrvTemplateName& html_template,
              std::string_view org_id, std::string_view styles) override;

  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  std::string host_;
  int port_ = 0;
  std::string user_;
  std::string pass_;
};

// Accepts everything and sends nothing.
class MockEmailBackend : public EmailBackend {
 public:
  Status Init(const EmailSettings*) override { return Ok(); }
  Status Send(const EmailMeta&, const nlohmann::json&, const OrvTemplateName&,
              const OrvTemplateName&, std::string_view, std::string_view) override {
    return Ok();
  }
};

}  // namespace orv::emaildriver
