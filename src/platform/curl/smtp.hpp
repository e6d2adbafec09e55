#pragma once
// Sending one prepared message over SMTP through libcurl.
//
// Credentials are used only when both user name and password are set. Port 465 with
// credentials means implicit TLS ("smtps"); otherwise the connection starts plain and is
// upgraded with STARTTLS when the server offers it. Credentials are never sent over an
// unencrypted connection except to a loopback host.
#include <chrono>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::curl {

struct SmtpServer {
  std::string host;
  int port = 25;
  std::string user;
  std::string password;
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connect_timeout{10000};
};

// How a connection to `server` is made.
struct SmtpConnection {
  std::string url;  // "smtp://host:port" or "smtps://host:port"
  bool authenticate = false;
  bool require_tls = false;  // STARTTLS must succeed (credentials to a remote host)
};
SmtpConnection ConnectionFor(const SmtpServer& server);

// `message` is the whole message (headers and body, CRLF line ends).
Status SendMail(const SmtpServer& server, const std::string& from,
                const std::vector<std::string>& recipients, const std::string& message);

}  // namespace orv::platform::curl
