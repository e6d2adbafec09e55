/*
 * Tests the choice of connection by itself, as a table of settings passed to ConnectionFor, and
 * then whole transfers through SendMail to a local sink. The sink records envelope, login and
 * data, so the tests compare what arrived and not just the returned status. The last test dials a
 * port without starting a sink.
 */
#include "platform/curl/smtp.hpp"

#include <gtest/gtest.h>

#include "tests/support/smtp_sink.hpp"

namespace orv::platform::curl {
namespace {

using test_support::SmtpSink;

TEST(SmtpConnection, TlsAndAuthenticationFollowTheSettings) {
  struct Case {
    SmtpServer server;
    const char* url;
    bool authenticate;
    bool require_tls;
  };
  // Each row gives the settings and the URL, login and TLS demand they must lead to. Ports 465 and
  // 587 with the same credentials differ in the scheme and in require_tls: the first is encrypted
  // from the start, the second has to be upgraded.
  const Case cases[] = {
      {{.host = "mail.example.org", .port = 465, .user = "u", .password = "p"},
       "smtps://mail.example.org:465",
       true,
       false},
      {{.host = "mail.example.org", .port = 587, .user = "u", .password = "p"},
       "smtp://mail.example.org:587",
       true,
       true},
      // No credentials: never implicit TLS, whatever the port.
      {{.host = "mail.example.org", .port = 465}, "smtp://mail.example.org:465", false, false},
      // A user name without password does not authenticate.
      {{.host = "mail.example.org", .port = 25, .user = "u"},
       "smtp://mail.example.org:25",
       false,
       false},
      // Loopback may take credentials without TLS.
      {{.host = "127.0.0.1", .port = 2525, .user = "u", .password = "p"},
       "smtp://127.0.0.1:2525",
       true,
       false},
      {{.host = "::1", .port = 25}, "smtp://[::1]:25", false, false},
  };
  for (const auto& c : cases) {
    auto conn = ConnectionFor(c.server);
    EXPECT_EQ(conn.url, c.url);
    EXPECT_EQ(conn.authenticate, c.authenticate) << c.url;
    EXPECT_EQ(conn.require_tls, c.require_tls) << c.url;
  }
}

// SMTP ends the data with a line holding a lone dot, so the one in this body has to be doubled on
// the way out and restored on arrival.
const std::string kMessage =
    "From: a@example.org\r\nTo: b@example.org\r\nSubject: hi\r\n\r\nline one\r\n.\r\nend\r\n";

TEST(Smtp, DeliversTheMessageWithItsEnvelope) {
  SmtpSink sink;
  auto st = SendMail({.host = "127.0.0.1", .port = sink.port()}, "a@example.org", {"b@example.org"},
                     kMessage);
  ASSERT_TRUE(st) << st.error().message;
  auto m = sink.WaitForMessage();
  EXPECT_EQ(m.mail_from, "a@example.org");
  EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{"b@example.org"});
  // Without credentials no login may be attempted.
  EXPECT_EQ(m.auth, "");
  // A line holding only "." survives the transfer.
  EXPECT_NE(m.data.find("line one\r\n.\r\nend"), std::string::npos) << m.data;
}

TEST(Smtp, AuthenticatesWithBothCredentials) {
  SmtpSink sink({.user = "mailer", .password = "s3cret"});
  auto st =
      SendMail({.host = "127.0.0.1", .port = sink.port(), .user = "mailer", .password = "s3cret"},
               "a@example.org", {"b@example.org"}, kMessage);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(sink.WaitForMessage().auth, "mailer:s3cret");

  // The sink from above still holds the first message, so a refused login must leave the count at
  // one.
  auto wrong =
      SendMail({.host = "127.0.0.1", .port = sink.port(), .user = "mailer", .password = "nope"},
               "a@example.org", {"b@example.org"}, kMessage);
  EXPECT_FALSE(wrong);
  EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST(Smtp, UnreachableServerIsAnError) {
  int port = test_support::FreeLoopbackPort();
  // The short connect timeout bounds the test in case the attempt is neither accepted nor refused.
  auto st = SendMail(
      {.host = "127.0.0.1", .port = port, .connect_timeout = std::chrono::milliseconds(500)},
      "a@example.org", {"b@example.org"}, kMessage);
  EXPECT_FALSE(st);
}

}  // namespace
}  // namespace orv::platform::curl
