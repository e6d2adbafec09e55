// The portal's e-mails and the key-request event, rendered from the shipped templates and
// received by a real SMTP server; webhooks received by a stub.
#include "dashboard/portalkeys/portal_emails.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/gatewaylink/webhook.hpp"
#include "dashboard/portal/templates.hpp"
#include "dashboard/portalkeys/key_request_helper.hpp"
#include "dashboard/portalkeys/listeners.hpp"
#include "dashboard/services/email_handler.hpp"
#include "emaildriver/registry.hpp"
#include "platform/docstore/record_codec.hpp"
#include "tests/support/dashboard/portalkeys_fixture.hpp"
#include "tests/support/smtp_sink.hpp"

namespace orv::dashboard::portalkeys {
namespace {

using record::Json;
using testing::kOrg;
using testing::kOtherOrg;

// A marker unlikely to occur by chance, so finding it in a mail or webhook body means that the
// secret got out.
constexpr std::string_view kJwtSecret = "jwt-secret-never-sent";

// Runs the real mail path against a local SMTP server. The server is shared by the whole suite and
// its message list keeps growing, so each test remembers in seen_ how many messages were there
// before and looks only at later ones.
class PortalEmails : public testing::PortalKeysTest {
 protected:
  // Created once for the suite; SetUp reads its port for every test, so it has to exist before the
  // first one.
  static void SetUpTestSuite() { smtp_ = new test_support::SmtpSink(); }
  static void TearDownTestSuite() {
    delete smtp_;
    smtp_ = nullptr;
  }

  void SetUp() override {
    PortalKeysTest::SetUp();
    ASSERT_TRUE(portal::SetupPortalTemplates(ORV_HOME_DIR));
    const int port = smtp_->port();
    // Copies the port into the closure and points the mail backend at the local server. The
    // default sender set here is what tests see wherever the organisation gives none of its own.
    Configure([port](config::Config& c) {
      c.EmailBackend.EnableEmailNotifications = true;
      c.EmailBackend.Code = "smtp";
      c.EmailBackend.Settings = {{"SMTPAddress", fmt::format("127.0.0.1:{}", port)}};
      c.EmailBackend.DefaultFromEmail = "portal@example.com";
      c.EmailBackend.DefaultFromName = "Portal";
    });
    // Comes after Configure, because the backend is chosen from the settings just written.
    services::SetEmailHandler(emaildriver::SelectEmailBackend(config::Global()->EmailBackend));
    // From here on, messages left by earlier tests are out of sight.
    seen_ = smtp_->Messages().size();
    dev_ = StoreDeveloper("ann@example.com");
  }
  void TearDown() override {
    // Queued mails and webhooks are finished while the mail handler and the fixture's data are
    // still in place; only then are these taken down.
    gatewaylink::WaitForEventMails();
    gatewaylink::WaitForWebhooks();
    services::SetEmailHandler(nullptr);
    PortalKeysTest::TearDown();
  }

  // The messages received since the test began, once every queued mail went out.
  std::vector<test_support::SmtpReceived> Sent() {
    // Without this wait, a message still in the outbox would be missed, and a test expecting no
    // mail could pass too early.
    gatewaylink::WaitForEventMails();
    auto all = smtp_->Messages();
    return {all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end()};
  }
  static std::string Subject(const test_support::SmtpReceived& m) {
    auto at = m.data.find("Subject: ");
    if (at == std::string::npos) return "";
    // Skips the 9 characters of "Subject: ", so "Subject: Password reset" followed by a line end
    // yields "Password reset".
    at += 9;
    return m.data.substr(at, m.data.find("\r\n", at) - at);
  }
  // Takes the organisation's id in hex, which must be valid since the parsed result is used
  // unchecked. An empty event map gives an organisation with no address or webhook for key
  // requests.
  static void StoreOrganisation(std::string_view id,
                                std::map<std::string, users::EventConfig> events) {
    users::OrganisationDocument org;
    org.Id = *record::ObjectId::FromHex(id);
    org.OwnerName = "Acme";
    org.Events = std::move(events);
    auto coll = users::OpenCollection(users::kOrganisationsCollection);
    ASSERT_TRUE(coll);
    ASSERT_TRUE((*coll)->InsertOne(platform::docstore::ToDocument(org)));
  }
  // An empty address means that no portal admin is mailed; the approval flag decides whether a
  // "submitted" event also reaches the developer.
  static void StorePortalConfig(std::string email, bool approval, portal::MailOptions mail = {}) {
    portal::PortalModelPortalConfig config;
    config.OrgID = std::string(kOrg);
    config.Email = std::move(email);
    config.RequireKeyApproval = approval;
    config.MailOptions = std::move(mail);
    ASSERT_TRUE(portal::PortalDBHandler{}.Insert(config));
  }

  static inline test_support::SmtpSink* smtp_ = nullptr;
  std::size_t seen_ = 0;
  portal::PortalDeveloper dev_;
};

// Sends each of the five mails once and checks subject, sender and content. Three subject cases
// are covered: an own subject in use, an own text without a subject, and an own subject that is
// switched off.
TEST_F(PortalEmails, SubjectsSendersAndTheOrganisationsOwnTexts) {
  portal::MailOptions mail;
  mail.MailFromEmail = "acme@example.com";  // the name stays the configured default
  mail.EmailCopy.WelcomeEmail = {
      .Enabled = true, .EmailSubject = "Welcome aboard", .EmailBody = "Glad to have you"};
  // Switched on but empty, so the built-in "Password reset" is expected.
  mail.EmailCopy.ResetPasswordEmail = {.Enabled = true, .EmailSubject = ""};
  // Switched off, so the three approval mails keep their built-in subjects.
  mail.EmailCopy.APIKeyEmail = {.Enabled = false, .EmailSubject = "ignored while off"};
  StorePortalConfig("", false, mail);
  StoreOrganisation(kOrg, {});

  NotifySignup(dev_);
  HandlePortalPasswordResetEvent(
      dev_, "tok123", [](const users::OrganisationDocument&) { return "https://p.example"; });
  NotifyUserByEmailOfKeyRequestSuccess(dev_, "key-1", "", nullptr);
  // The organisation's id in front of "bob" has to be gone from the user name in the mail.
  NotifyUserByEmailOfKeyRequestSuccessBasicAuth(dev_, "pw-1", std::string(kOrg) + "bob");
  NotifyUserByEmailOfOauthKeyRequestSuccess({.ClientID = "c1", .ClientSecret = "cs1"}, dev_,
                                            nullptr);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  // Two mails pass through the outbox and three are sent directly, so their order is not fixed;
  // they are found by subject instead. The count is checked beforehand because the map would hide
  // a duplicate.
  std::map<std::string, test_support::SmtpReceived> by_subject;
  for (const auto& m : sent) by_subject[Subject(m)] = m;
  for (const char* subject : {"Welcome aboard", "Password reset", "Your API Key",
                              "Your Username and Password", "Your OAuth client"}) {
    ASSERT_TRUE(by_subject.contains(subject)) << subject;
    const auto& m = by_subject[subject];
    EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{"ann@example.com"}) << subject;
    EXPECT_EQ(m.mail_from, "acme@example.com") << subject;
    // Address and name fall back separately: the organisation's address appears with the
    // configured default name.
    EXPECT_NE(m.data.find("From: \"Portal\" <acme@example.com>"), std::string::npos) << m.data;
  }
  auto text = [&](const char* subject) {
    return test_support::MimePart(by_subject[subject].data, "text/plain");
  };
  EXPECT_NE(text("Welcome aboard").find("Glad to have you"), std::string::npos);
  EXPECT_NE(text("Password reset").find("https://p.example/password_reset?reset_token=tok123"),
            std::string::npos);
  EXPECT_NE(text("Your API Key").find("key-1"), std::string::npos);
  EXPECT_NE(text("Your Username and Password").find("User name: bob"), std::string::npos);
  EXPECT_NE(text("Your Username and Password").find("pw-1"), std::string::npos);
  EXPECT_NE(text("Your OAuth client").find("cs1"), std::string::npos);
}

// Covers the cases that end without a mail. The order matters: the first call has to run before
// the organisation is stored, and the second after it, so that only the empty token can stop it.
TEST_F(PortalEmails, NothingIsSentForAnEmptyTokenAMissingOrganisationOrAnUnknownPolicy) {
  auto url = [](const users::OrganisationDocument&) { return std::string("https://p.example"); };
  HandlePortalPasswordResetEvent(dev_, "tok", url);  // the organisation is not stored
  StoreOrganisation(kOrg, {});
  HandlePortalPasswordResetEvent(dev_, "", url);
  // A freshly made id matches neither a catalogue entry nor a stored policy.
  KeyRequest request = RequestFor(dev_, {record::ObjectId::New().Hex()});
  NotifyUserByEmailOfKeyRequestSuccess(dev_, "k", "", &request);
  EXPECT_TRUE(Sent().empty());

  // The OAuth approval leaves the unknown policy out instead.
  NotifyUserByEmailOfOauthKeyRequestSuccess({.ClientID = "c1"}, dev_, &request);
  // Still counted from the start of the test, so the one message is the OAuth mail.
  EXPECT_EQ(Sent().size(), 1u);
}

// Plays the three event types against one setup with every kind of recipient, and compares the
// exact set of addresses for each type.
TEST_F(PortalEmails, KeyRequestEventTellsEveryoneConcernedOnceAndNeverTheJwtSecret) {
  test_support::HttpStub hooks;
  StoreOrganisation(kOrg, {{"key_request_event",
                            {.Webhook = hooks.url() + "/hook", .Email = "org-admin@example.com"}}});
  // Approval is required, which is why "submitted" is expected to reach the developer too.
  StorePortalConfig("portal-admin@example.com", true);
  StoreApiWith("plain", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; });
  const std::string p1 = StorePolicyFor("p1", {"plain"});
  const std::string p2 = StorePolicyFor("p2", {"plain"});
  APIDescription first{.Name = "First API", .PolicyID = p1, .AuthType = "authToken"};
  first.Config.Email = "catalogue@example.com";
  APIDescription second{.Name = "Second API", .PolicyID = p2};
  // The same address as the first entry, so the catalogue's admin should get one mail per event
  // and not two.
  second.Config.Email = "catalogue@example.com";
  StoreCatalogue({first, second});

  KeyRequest request = RequestFor(dev_, {p1, p2});
  request.JWTSecret = std::string(kJwtSecret);
  struct Case {
    std::string type;
    std::vector<std::string> recipients;
  } cases[] = {
      {"submitted",
       {"org-admin@example.com", "portal-admin@example.com", "catalogue@example.com",
        "ann@example.com"}},
      {"approved", {"org-admin@example.com", "portal-admin@example.com", "catalogue@example.com"}},
      {"rejected",
       {"org-admin@example.com", "portal-admin@example.com", "catalogue@example.com",
        "ann@example.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Moved forward for each case, so that mails of the previous type are not counted again.
    seen_ = smtp_->Messages().size();
    hooks.ClearRequests();
    HandleKeyRequestEvent(request, c.type);
    auto sent = Sent();
    // Multisets ignore the order of arrival but keep duplicates, so a second mail to the same
    // address would fail the comparison.
    std::multiset<std::string> got, want(c.recipients.begin(), c.recipients.end());
    for (const auto& m : sent) {
      got.insert(m.rcpt_tos.front());
      EXPECT_EQ(Subject(m), "Key Request Event: " + c.type);
      EXPECT_EQ(m.data.find(kJwtSecret), std::string::npos);
    }
    EXPECT_EQ(got, want);
    ASSERT_FALSE(sent.empty());
    // Name and AuthType of the first catalogue entry, as the template writes them out of the
    // mail's "APIs" object.
    EXPECT_NE(test_support::MimePart(sent.front().data, "text/plain").find("First API (authToken)"),
              std::string::npos);

    // Webhooks have an outbox of their own; waiting for the mails in Sent() does not cover them.
    gatewaylink::WaitForWebhooks();
    auto hooked = hooks.Requests();
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_EQ(hooked[0].Path(), "/hook");
    Json body = record::ParseJson(hooked[0].body).value_or(Json());
    EXPECT_EQ(body["event"], "key_request_event." + c.type);
    EXPECT_EQ(body["data"]["by_user"], dev_.Id.Hex());
    // Searches the raw body, so the secret would be found under whatever key it appeared.
    EXPECT_EQ(hooked[0].body.find(kJwtSecret), std::string::npos);
  }
}

// The organisation has no document and thus no event settings, while the portal's address comes
// from its own configuration. The type is "approved", so the developer is not among the
// recipients.
TEST_F(PortalEmails, KeyRequestOfAnOrganisationWithoutDocumentStillMailsThePortalButFiresNothing) {
  StorePortalConfig("portal-admin@example.com", false);
  StoreCatalogue({});
  HandleKeyRequestEvent(RequestFor(dev_, {}), "approved");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rcpt_tos.front(), "portal-admin@example.com");

  // Without a catalogue nothing at all happens.
  KeyRequest elsewhere = RequestFor(dev_, {});
  // No catalogue is stored for this organisation, so the handler returns before any recipient is
  // looked up.
  elsewhere.OrgId = std::string(kOtherOrg);
  seen_ = smtp_->Messages().size();
  HandleKeyRequestEvent(elsewhere, "submitted");
  EXPECT_TRUE(Sent().empty());
}

// Goes through NotifyParties and checks its three effects: the mail to the developer, the event on
// the emitter and the notice for the user interface.
TEST_F(PortalEmails, ApprovalNotifiesTheDeveloperAndEmitsTheEvent) {
  StoreOrganisation(kOrg, {});
  StoreCatalogue({});
  // Allocated and never freed, because the listener below is not removed after the test and must
  // not be left writing to destroyed objects.
  static std::vector<std::string>* events = new std::vector<std::string>();
  static std::mutex* mu = new std::mutex();
  static std::once_flag once;
  // Keeps a repeated run in the same process from adding a second listener.
  std::call_once(once, [] {
    services::Emitter().OnTyped<KeyRequest, std::string>(
        std::string(kKeyRequestEvent), [](const KeyRequest& r, const std::string& type) {
          std::lock_guard lock(*mu);
          events->push_back(type + "|" + r.ByUser);
        });
  });
  keys::KeyData basic;
  // A key id with the organisation's id in front, together with a password, should lead to the
  // basic-auth mail with the user name "carol".
  basic.KeyId = std::string(kOrg) + "carol";
  basic.Data.BasicAuthData.Password = "pw-2";
  KeyRequest request = RequestFor(dev_, {});
  KeyRequestHelper{}.NotifyParties(basic, dev_, request);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Subject(sent[0]), "Your Username and Password");
  EXPECT_NE(test_support::MimePart(sent[0].data, "text/plain").find("User name: carol"),
            std::string::npos);
  std::lock_guard lock(*mu);
  // Looks at the last event only, since the list is kept across repeated runs.
  EXPECT_EQ(events->back(), "approved|" + dev_.Id.Hex());
  EXPECT_EQ(UINotices().back(), "info|Key approved: ann@example.com|" + std::string(kOrg));
}

}  // namespace
}  // namespace orv::dashboard::portalkeys
