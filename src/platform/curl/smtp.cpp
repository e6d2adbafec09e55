/*
 * Works out from a server's settings how to connect to it, then hands one prepared message to
 * libcurl as an upload. ConnectionFor alone settles the URL, the login and the demand for TLS, and
 * needs no network; SendMail turns its answer into options. libcurl pulls the text through
 * ReadMessage while Perform runs, so the recipient list and the Upload, which it does not copy,
 * have to live until that call returns.
 */
#include "platform/curl/smtp.hpp"

#include <fmt/format.h>

#include <cstring>

#include "platform/curl/curl_easy.hpp"

namespace orv::platform::curl {
namespace {

struct Upload {
  const std::string* text;
  std::size_t offset = 0;
};

// Returns 0 once offset has reached the text's size, which tells libcurl that the upload is over.
// Ten bytes read with room for four go out as 4, 4, 2, then 0.
std::size_t ReadMessage(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  std::size_t room = size * n;
  std::size_t left = up->text->size() - up->offset;
  std::size_t take = left < room ? left : room;
  std::memcpy(buffer, up->text->data() + up->offset, take);
  up->offset += take;
  return take;
}

bool IsLoopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

// The colons of a bare IPv6 address would run into the port: "::1" with port 25 has to become
// "[::1]:25".
std::string UrlHost(const std::string& host) {
  if (host.find(':') != std::string::npos && !host.starts_with("[")) return "[" + host + "]";
  return host;
}

}  // namespace

SmtpConnection ConnectionFor(const SmtpServer& server) {
  SmtpConnection conn;
  conn.authenticate = !server.user.empty() && !server.password.empty();
  bool implicit_tls = conn.authenticate && server.port == 465;
  conn.url =
      fmt::format("{}://{}:{}", implicit_tls ? "smtps" : "smtp", UrlHost(server.host), server.port);
  conn.require_tls = conn.authenticate && !implicit_tls && !IsLoopback(server.host);
  return conn;
}

Status SendMail(const SmtpServer& server, const std::string& from,
                const std::vector<std::string>& recipients, const std::string& message) {
  Transfer transfer("smtp,smtps", server.timeout, server.connect_timeout);
  CURL* c = transfer.get();
  if (!c) return Fail("smtp: cannot create a connection");
  SmtpConnection conn = ConnectionFor(server);
  Slist rcpt;
  for (const auto& r : recipients) Append(rcpt, ("<" + r + ">").c_str());
  std::string mail_from = "<" + from + ">";
  Upload upload{&message};
  Curl().easy_setopt(c, CURLOPT_URL, conn.url.c_str());
  // With CURLUSESSL_TRY the transfer goes on in plain text when the server offers no STARTTLS;
  // CURLUSESSL_ALL makes it fail instead, before the login is sent.
  Curl().easy_setopt(c, CURLOPT_USE_SSL, conn.require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  if (conn.authenticate) {
    Curl().easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
    Curl().easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
  }
  Curl().easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
  Curl().easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  Curl().easy_setopt(c, CURLOPT_READFUNCTION, ReadMessage);
  Curl().easy_setopt(c, CURLOPT_READDATA, &upload);
  Curl().easy_setopt(c, CURLOPT_UPLOAD, 1L);
  if (auto outcome = transfer.Perform(); !outcome.error.empty()) {
    return Fail(fmt::format("smtp {}:{}: {}", server.host, server.port, outcome.error),
                outcome.timed_out ? ErrorKind::kTimeout : ErrorKind::kUnspecified);
  }
  return Ok();
}

}  // namespace orv::platform::curl
