#pragma once
// A real SMTP server for tests (Debian's python3-aiosmtpd, run by /usr/bin/python3) on a
// free loopback port. It keeps every message it accepts, with its envelope and the login
// that was used; with `user` and `password` set it offers AUTH (without TLS) and refuses
// other credentials.
//
//   orv::test_support::SmtpSink smtp;
//   ... send to 127.0.0.1:smtp.port() ...
//   auto m = smtp.WaitForMessage();   // m.mail_from, m.rcpt_tos, m.auth ("user:pass"), m.data
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/redis_server.hpp"

namespace orv::test_support {

struct SmtpSinkOptions {
  std::string user;
  std::string password;
};

struct SmtpReceived {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string auth;  // "login:password" when the client authenticated, else empty
  std::string data;  // the message as received (headers and body)
};

// Reading received mail: a quoted-printable body decoded (soft line breaks joined, =XX
// escapes turned into bytes), and the decoded body of the MIME part with this content type
// (empty when the message has no such part).
std::string DecodeQuotedPrintable(std::string_view text);
std::string MimePart(std::string_view message, std::string_view content_type);

class SmtpSink {
 public:
  explicit SmtpSink(SmtpSinkOptions options = {});
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  std::vector<SmtpReceived> Messages() const;
  // The first message; throws std::runtime_error when none arrives in time.
  SmtpReceived WaitForMessage(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace orv::test_support
