// A password reset asked of the running server: the mail that reaches a real SMTP server is
// rendered from the e-mail templates shipped in portal/email_templates, and its link works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

#include "dashboard/gatewaylink/mail.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/smtp_sink.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::DashboardFixture;
using test_support::Headers;
using test_support::HttpReply;
using ::testing::HasSubstr;

// Drives a password reset from start to finish against a running dashboard. The server's mail is
// pointed at a local SMTP sink, an organisation with one owner is bootstrapped, and the reset form
// is then submitted for that owner. The link is cut out of the plain text part of the received
// message, compared with the HTML part and finally requested from the same server. This address
// has to be the same at bootstrap, in the form and as the expected recipient.
constexpr const char* kEmail = "owner@reset.test";

TEST(PasswordResetMailServer, RequestOnTheRunningServerMailsTheShippedTemplatesWithTheLink) {
  // Declared before the server so that its port is known when the configuration is edited, and so
  // that it is destroyed after the server.
  test_support::SmtpSink smtp;
  const int smtp_port = smtp.port();
  DashboardFixture server({.edit = [&](config::Config& c) {
    test_support::MailThroughSmtpSink(c, smtp_port, "dashboard@reset.test");
    c.EmailBackend.DashboardHostname = "dash.reset.test";
  }});

  const Headers form_type = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto setup = server.Call("POST", "/bootstrap",
                           test_support::FormBody({{"owner_name", "Reset Org"},
                                                   {"owner_slug", "reset"},
                                                   {"email_address", kEmail},
                                                   {"first_name", "Rae"},
                                                   {"last_name", "Owner"},
                                                   {"password", "Old-pass-1"},
                                                   {"confirm_password", "Old-pass-1"}}),
                           form_type);
  ASSERT_EQ(setup.status, 302) << setup.body;

  auto page = server.Get("/password_reset");
  ASSERT_EQ(page.status, 200);
  Headers post = form_type;
  // The form needs the token twice, as the cookie set by the page and as the field in its HTML, so
  // the page is fetched first and both come from that one reply.
  post.emplace_back("Cookie", "csrf_token=" + page.SetCookieValue("csrf_token"));
  auto asked =
      server.Call("POST", "/password_reset",
                  test_support::FormBody(
                      {{"email", kEmail},
                       {"csrf_token", test_support::FormFieldValue(page.body, "csrf_token")}}),
                  post);
  EXPECT_EQ(asked.status, 200);
  EXPECT_THAT(asked.body, HasSubstr("An email has been sent to your registered address."));

  dashboard::gatewaylink::WaitForEventMails();
  auto mail = smtp.WaitForMessage();
  EXPECT_EQ(mail.rcpt_tos, std::vector<std::string>{kEmail});
  EXPECT_THAT(mail.data, HasSubstr("Subject: Password reset"));

  const std::string text = test_support::MimePart(mail.data, "text/plain");
  std::smatch m;
  // Group 1 is the whole link and group 2 its path and query. The link must fill a line of its
  // own, ended by LF or CRLF, and the token must be 36 hexadecimal digits and hyphens.
  static const std::regex kLink(
      R"(\n(http://dash\.reset\.test(/password_reset\?reset_token=[0-9a-f-]{36}))\r?\n)");
  ASSERT_TRUE(std::regex_search(text, m, kLink)) << mail.data;
  // The host in the link is just the configured name, so the fixture is asked for the path and
  // query alone.
  const std::string link = m[1], target = m[2];
  EXPECT_THAT(text, HasSubstr("reset the password of your dashboard account"));

  const std::string html = test_support::MimePart(mail.data, "text/html");
  EXPECT_THAT(html, HasSubstr("<a href=\"" + link + "\">" + link + "</a>")) << mail.data;
  EXPECT_THAT(html, HasSubstr("<!DOCTYPE html>"));
  EXPECT_THAT(html, HasSubstr("</html>"));

  // The mailed link opens the form for the new password.
  auto form = server.Get(target);
  EXPECT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("Set your new password"));
}

}  // namespace
}  // namespace orv
