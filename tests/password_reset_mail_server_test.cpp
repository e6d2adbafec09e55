// A password reset asked of the running server: the mail that reaches a real SMTP server is
// rendered from the e-mail templates shipped in portal/email_templates, and its link works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

#include "dashboard/pages/password_reset_mail.hpp"
#include "platform/http/url.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/smtp_sink.hpp"

namespace orv {
namespace {

using test_support::DashboardFixture;
using test_support::Headers;
using test_support::HttpReply;
using ::testing::HasSubstr;

constexpr const char* kEmail = "owner@reset.test";

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += "&";
    body += k + "=" + platform::http::QueryEscape(v);
  }
  return body;
}

std::string SetCookie(const HttpReply& reply, std::string_view name) {
  const std::string head = std::string(name) + "=";
  for (const auto& set : reply.HeaderValues("Set-Cookie")) {
    if (set.starts_with(head)) return set.substr(head.size(), set.find(';') - head.size());
  }
  return "";
}

// The page's CSRF field as the browser posts it back (the page writes it HTML-escaped).
std::string CsrfField(const std::string& page) {
  static const std::regex kField(R"re(name="csrf_token" value="([^"]*)")re");
  std::smatch m;
  if (!std::regex_search(page, m, kField)) return "";
  std::string raw = m[1], out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw.compare(i, 2, "&#") == 0) {
      auto end = raw.find(';', i);
      bool hex = raw[i + 2] == 'x' || raw[i + 2] == 'X';
      out.push_back(static_cast<char>(std::stoi(
          raw.substr(i + (hex ? 3 : 2), end - i - (hex ? 3 : 2)), nullptr, hex ? 16 : 10)));
      i = end;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

TEST(PasswordResetMailServer, RequestOnTheRunningServerMailsTheShippedTemplatesWithTheLink) {
  test_support::SmtpSink smtp;
  const int smtp_port = smtp.port();
  DashboardFixture server({.edit = [&](config::Config& c) {
    test_support::MailThroughSmtpSink(c, smtp_port, "dashboard@reset.test");
    c.EmailBackend.DashboardHostname = "dash.reset.test";
  }});

  const Headers form_type = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto setup = server.Call("POST", "/bootstrap",
                           Form({{"owner_name", "Reset Org"},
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
  post.emplace_back("Cookie", "csrf_token=" + SetCookie(page, "csrf_token"));
  auto asked = server.Call("POST", "/password_reset",
                           Form({{"email", kEmail}, {"csrf_token", CsrfField(page.body)}}), post);
  EXPECT_EQ(asked.status, 200);
  EXPECT_THAT(asked.body, HasSubstr("An email has been sent to your registered address."));

  dashboard::pages::WaitForPasswordResetMails();
  auto mail = smtp.WaitForMessage();
  EXPECT_EQ(mail.rcpt_tos, std::vector<std::string>{kEmail});
  EXPECT_THAT(mail.data, HasSubstr("Subject: Password reset"));

  const std::string text = test_support::MimePart(mail.data, "text/plain");
  std::smatch m;
  static const std::regex kLink(
      R"(\n(http://dash\.reset\.test(/password_reset\?reset_token=[0-9a-f-]{36}))\r?\n)");
  ASSERT_TRUE(std::regex_search(text, m, kLink)) << mail.data;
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
