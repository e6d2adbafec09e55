// The password-reset page through the real route build (CSRF included), on a real Redis, the
// embedded store and a real SMTP server that receives the reset mails.
#include "dashboard/pages/password_reset.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "dashboard/access/access_registration.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/pages/page_registration.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "dashboard/pages/reset_tokens.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/services/email_handler.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/startup/registrations.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/routes.hpp"
#include "emaildriver/registry.hpp"
#include "emaildriver/templates.hpp"
#include "lib/percent/percent.hpp"
#include "tests/support/dashboard/store_fixture.hpp"
#include "tests/support/smtp_sink.hpp"

namespace orv::dashboard::startup {

namespace http = platform::http;
using access::RegisterAccessControl;
using access::UserSessions;
using pages::IssueResetToken;
using pages::kPasswordResetEvent;
using pages::LoadPageTemplates;
using pages::LookupResetToken;
using pages::RegisterPages;
using pages::SetPageTemplates;
using web::GenerateRoutes;
using web::Registry;
using web::RouteEnvironment;
using web::ServedRoutes;
using web::SetRouteEnvironment;

namespace {

using users::User;
using Form = std::vector<std::pair<std::string, std::string>>;

// What the tests look at in a response; location stays empty when there is no redirect.
struct Answer {
  int status = 0;
  std::string body;
  std::string location;
};

// A browser with a cookie jar, talking to the served routes in-process.
class Browser {
 public:
  // Builds a request by hand, runs it through the current routes on the calling thread and takes
  // the answer's cookies into the jar, so that the next call sends them back.
  Answer Send(const std::string& method, const std::string& target, const Form& form = {}) {
    http::Request req;
    req.method = method;
    req.target = target;
    auto q = target.find('?');
    // Without a "?" the position is npos, and substr then yields the whole target as the path.
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.headers.Set("Host", "localhost");
    req.remote_addr = "10.9.8.7:4444";
    std::string cookie;
    for (const auto& [name, value] : jar_)
      cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    if (!cookie.empty()) req.headers.Set("Cookie", cookie);
    if (!form.empty()) req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    for (const auto& [k, v] : form) {
      if (!req.body.empty()) req.body += "&";
      // Only values are escaped, so field names must be plain. Repeated names are sent in the
      // order given, which one test uses to post "email" twice.
      req.body += k + "=" + percent::QueryEscape(v);
    }
    http::Response res;
    ServedRoutes()(req, res);
    for (auto set : res.SentHeaders().Values("Set-Cookie")) {
      // Only the name and value before the first ";" are kept. Attributes such as an expiry are
      // ignored, so a cookie leaves the jar only by being overwritten.
      std::string line(set.substr(0, set.find(';')));
      auto eq = line.find('=');
      jar_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    Answer a;
    // A handler that wrote nothing counts as 200.
    a.status = res.Written() ? res.Status() : 200;
    a.body = res.Body();
    a.location = std::string(res.SentHeaders().Get("Location"));
    return a;
  }

  // The CSRF token of the page, as the form would post it back.
  static std::string PageToken(const std::string& page) {
    std::smatch m;
    static const std::regex kToken(R"re(name="csrf_token" value="([^"]*)")re");
    // A page without the field yields an empty token, which the following POST then carries.
    if (!std::regex_search(page, m, kToken)) return "";
    std::string token = m[1];
    // The page writes the token HTML-escaped.
    for (auto [from, to] : {std::pair{"&#43;", "+"},
                            {"&#x2B;", "+"},
                            {"&#61;", "="},
                            {"&#x3D;", "="},
                            {"&#47;", "/"},
                            {"&#x2F;", "/"}}) {
      // The search starts over after each replacement; it ends because no replacement contains the
      // text it replaces.
      for (auto at = token.find(from); at != std::string::npos; at = token.find(from)) {
        token.replace(at, std::string_view(from).size(), to);
      }
    }
    return token;
  }

  // GET of `target`, then POST of `form` with the page's CSRF token, as a person would.
  Answer Submit(const std::string& target, Form form) {
    // The GET fetches more than the token: its cookies enter the jar and go out with the POST. The
    // POST always goes to the bare path, so a reset token in `target` has to be repeated as a form
    // field.
    Answer page = Send("GET", target);
    form.emplace_back("csrf_token", PageToken(page.body));
    return Send("POST", "/password_reset", form);
  }

  std::string Cookie(const std::string& name) const {
    auto it = jar_.find(name);
    // A missing cookie and an empty one both read as "".
    return it == jar_.end() ? "" : it->second;
  }

 private:
  std::map<std::string, std::string> jar_;
};

bool Has(const std::string& page, std::string_view text) {
  return page.find(text) != std::string::npos;
}

// Shown for every accepted request, whether or not the address has an account.
constexpr std::string_view kSentText = "An email has been sent to your registered address.";
// Also the answer to some refused passwords, so seeing it does not by itself mean that a service
// is down.
constexpr std::string_view kSystemError = "A system error has occurred.";

// Shares one Redis and one mail server among all the tests, since starting them is slow work,
// while SetUp gives each test an empty Redis, its own home directory and freshly built routes.
class PasswordReset : public users::testing::StoreTest {
 protected:
  static void SetUpTestSuite() {
    redis_ = new test_support::RedisServer();
    smtp_ = new test_support::SmtpSink();
    auto pages = LoadPageTemplates(false, "");
    ASSERT_TRUE(pages);
    SetPageTemplates(std::move(*pages));
    using platform::gotemplate::Mode;
    auto html = std::make_shared<emaildriver::TemplateSet>(Mode::kHtml);
    // The two templates reach the link at different depths: the HTML one through .Data.Data, the
    // text one through .Data. LinkIn relies on the wording "Reset link: " of the text one.
    ASSERT_TRUE(
        html->Parse("PasswordResetNotification", R"(<a href="{{.Data.Data.ResetUrl}}">Reset</a>)"));
    auto txt = std::make_shared<emaildriver::TemplateSet>(Mode::kHtml);
    ASSERT_TRUE(txt->Parse("PasswordResetNotification", "Reset link: {{.Data.ResetUrl}}\n"));
    emaildriver::SetPortalEmailTemplates(html, txt);
    startup::SetupGlobalEvents();
  }
  static void TearDownTestSuite() {
    // Mails still being sent use the handler and the mail server, so they must finish before
    // either is taken away.
    gatewaylink::WaitForEventMails();
    services::SetEmailHandler(nullptr);
    delete smtp_;
    delete redis_;
  }

  void SetUp() override {
    StoreTest::SetUp();
    redis_->Command({"FLUSHALL"});
    // The mail server keeps the mails of earlier tests; this count marks where the current test's
    // mails begin.
    seen_mails_ = smtp_->Messages().size();
    // The process id and the test's name keep test processes running side by side out of each
    // other's directory.
    home_ = std::filesystem::temp_directory_path() /
            ("orv-reset-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_ / "schemas");
    // The policy asks for eight characters and one digit: "new-pass-2" has ten and one, while
    // "short" fails on both counts.
    std::ofstream(home_ / "schemas/password.json")
        << R"({"type":"string","minLength":8,"minNumeric":1})";
    Set([](config::Config&) {});
  }
  void TearDown() override {
    // Waits first, so that no mail of this test is still under way when its directory goes, or
    // turns up in the next test's count.
    gatewaylink::WaitForEventMails();
    std::filesystem::remove_all(home_);
    StoreTest::TearDown();
  }

  // Applies a configuration and rebuilds what depends on it; a test may call it again to change
  // settings. The order matters: the mail handler is chosen from the global configuration just
  // set, and the routes are generated last, from the environment holding the new registry.
  void Set(const std::function<void(config::Config&)>& edit) {
    int redis_port = redis_->port();
    int smtp_port = smtp_->port();
    std::string home = home_;
    Configure([&](config::Config& c) {
      c.RedisHost = "127.0.0.1";
      c.RedisPort = redis_port;
      c.HomeDir = home;
      c.EmailBackend.EnableEmailNotifications = true;
      c.EmailBackend.Code = "smtp";
      c.EmailBackend.Settings = {{"SMTPAddress", fmt::format("127.0.0.1:{}", smtp_port)}};
      c.EmailBackend.DefaultFromEmail = "dashboard@example.com";
      c.EmailBackend.DefaultFromName = "Dashboard";
      c.EmailBackend.DashboardHostname = "dash.example.com";
      // The edit comes last, so a test can override any of the settings above.
      edit(c);
    });
    services::RedisConn.Connect();
    services::SetEmailHandler(emaildriver::SelectEmailBackend(config::Global()->EmailBackend));
    // A new registry for each call, so that a second Set does not register the same handlers
    // twice.
    auto registry = std::make_shared<Registry>();
    RegisterAccessControl(*registry);
    RegisterPages(*registry);
    RouteEnvironment env;
    env.registry = registry;
    env.tables = route_tables::DashboardRouteTables();
    SetRouteEnvironment(env);
    GenerateRoutes();
  }

  static std::string NewOrg(std::string name) {
    users::OrganisationDocument org;
    org.OwnerName = std::move(name);
    auto id = org.Add();
    // GoogleTest's ASSERT macros need a function returning void, so a failure is only recorded
    // here and an empty id returned.
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
  static User NewUser(std::string email, std::string org, bool active = true) {
    User user;
    user.EmailAddress = std::move(email);
    user.OrgID = std::move(org);
    // Every account starts with this password; tests check for it later to show that an account
    // was left alone.
    user.Password = "old-pass-1";
    user.Active = active;
    EXPECT_TRUE(user.Add());
    return user;
  }
  // Reads the account again, because a reset changes the stored copy and not the User object the
  // test holds.
  static User Stored(const User& user) {
    User stored;
    EXPECT_TRUE(stored.GetById(user.Id.Hex()));
    return stored;
  }

  // The mails that arrived since the test began, after every send has finished.
  std::vector<test_support::SmtpReceived> NewMails(std::size_t want) {
    gatewaylink::WaitForEventMails();
    // Polls every 20 ms for up to ten seconds. With `want` at 0 it returns after the first look.
    // All new mails come back, not just `want` of them, so a surplus mail shows up in the caller's
    // size check.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<test_support::SmtpReceived> all;
    do {
      all = smtp_->Messages();
      if (all.size() >= seen_mails_ + want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    // The start is capped at the list's size, so the range stays valid even if fewer mails are
    // there than were counted.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_mails_, all.size())),
            all.end()};
  }
  // The reset link's path and query, from the plain-text part of a mail.
  static std::string LinkIn(const test_support::SmtpReceived& mail) {
    // Decoded before the search, since quoted-printable writes "=" as "=3D" and may break a long
    // link over two lines.
    std::string text = test_support::DecodeQuotedPrintable(mail.data);
    std::smatch m;
    static const std::regex kLink(
        R"(Reset link: http://dash\.example\.com(/password_reset\?reset_token=[0-9a-f-]{36}))");
    // Empty when no link fits. The pattern wants plain http and a token of 36 characters, so links
    // with other forms have to be checked separately.
    if (!std::regex_search(text, m, kLink)) return "";
    return m[1];
  }
  static std::string TokenOf(const std::string& link) { return link.substr(link.find('=') + 1); }

  // Takes the CSRF token from the reset page and posts it to the login route; it works because
  // both requests share the browser's cookies.
  static Answer SignIn(Browser& browser, const std::string& email, const std::string& password) {
    Answer page = browser.Send("GET", "/password_reset");
    return browser.Send("POST", "/login",
                        {{"csrf_token", Browser::PageToken(page.body)},
                         {"username", email},
                         {"password", password}});
  }

  // Created and deleted with the suite, not with each test; tests may stop and restart Redis but
  // must leave it running.
  static test_support::RedisServer* redis_;
  static test_support::SmtpSink* smtp_;
  std::size_t seen_mails_ = 0;
  std::filesystem::path home_;
};
test_support::RedisServer* PasswordReset::redis_ = nullptr;
test_support::SmtpSink* PasswordReset::smtp_ = nullptr;

TEST_F(PasswordReset, MailedLinkSetsTheNewPasswordAndEndsOldSessions) {
  User ann = NewUser("ann@example.com", NewOrg("Acme"));
  // Opened before the reset, to show later that the reset ends it.
  auto old_session = UserSessions.CreateDashboardSession(ann);
  ASSERT_TRUE(old_session);

  Browser browser;
  // The address differs in case from the stored one and a second, empty "email" follows it; the
  // mail must still go to Ann, so the first value counts and case does not.
  Answer asked = browser.Submit("/password_reset", {{"email", "Ann@Example.com"}, {"email", ""}});
  EXPECT_EQ(asked.status, 200);
  EXPECT_TRUE(Has(asked.body, kSentText)) << asked.body;

  auto mails = NewMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(mails[0].mail_from, "dashboard@example.com");
  EXPECT_TRUE(Has(mails[0].data, "Subject: Password reset"));
  std::string link = LinkIn(mails[0]);
  ASSERT_NE(link, "") << mails[0].data;
  // Redis never holds the token itself.
  EXPECT_EQ(redis_->Command({"EXISTS", "orv-admin-api-" + TokenOf(link)}), "0");

  Answer form = browser.Send("GET", link);
  EXPECT_TRUE(Has(form.body, "Set your new password")) << form.body;
  EXPECT_TRUE(Has(form.body, "name=\"reset_token\" value=\"" + TokenOf(link) + "\""));

  // By now the link has been opened once, and Submit opens it again before posting, so this also
  // shows that viewing the form does not spend the token.
  Answer done = browser.Submit(link, {{"reset_token", TokenOf(link)},
                                      {"new_password", "new-pass-2"},
                                      {"confirm_new_password", "new-pass-2"}});
  EXPECT_EQ(done.status, 302) << done.body;
  EXPECT_EQ(done.location, "/?success=true");

  EXPECT_FALSE(UserSessions.GetSession(*old_session));
  // An empty jar, so the sign-in cannot lean on cookies from the reset.
  Browser fresh;
  EXPECT_EQ(SignIn(fresh, "ann@example.com", "old-pass-1").location, "/?fail=true");
  Answer signed_in = SignIn(fresh, "ann@example.com", "new-pass-2");
  EXPECT_EQ(signed_in.location, "/");
  EXPECT_NE(fresh.Cookie("authorisation"), "");

  // The link works once.
  Answer again = browser.Send("GET", link);
  EXPECT_TRUE(Has(again.body, "The reset URL link has already been used.")) << again.body;
  // The spent link no longer shows the form, so the CSRF token comes from the plain page and the
  // old reset token is posted directly.
  Answer reuse = browser.Submit("/password_reset", {{"reset_token", TokenOf(link)},
                                                    {"new_password", "third-pass-3"},
                                                    {"confirm_new_password", "third-pass-3"}});
  EXPECT_NE(reuse.status, 302);
  // Beyond the refusal, the password from the first use must still be the one that works.
  EXPECT_TRUE(Stored(ann).IsPasswordCorrect("new-pass-2"));
}

TEST_F(PasswordReset, AnswersTheSameForUnknownAndInactiveAddressesAndSendsNothing) {
  Set([](config::Config& c) { c.EnableMultiOrgUsers = true; });
  std::string org = NewOrg("Secret Org Name");
  NewUser("known@example.com", org);
  NewUser("off@example.com", org, /*active=*/false);

  // Uses a new browser for each address, so that cookies of an earlier request cannot cause a
  // difference, and returns the page with its CSRF field blanked for comparison.
  auto page_for = [&](const std::string& email) {
    Browser browser;
    Answer a = browser.Submit("/password_reset", {{"email", email}});
    EXPECT_EQ(a.status, 200) << email;
    // The CSRF token differs on every page; everything else must be the same.
    static const std::regex kToken(R"re(name="csrf_token" value="[^"]*")re");
    return std::regex_replace(a.body, kToken, "csrf");
  };
  std::string known = page_for("known@example.com");
  EXPECT_TRUE(Has(known, kSentText));
  EXPECT_FALSE(Has(known, "Secret Org Name"));
  EXPECT_FALSE(Has(known, org));
  EXPECT_FALSE(Has(known, "Choose an Organisation"));
  // The whole page is compared, so even a small difference in wording would give away whether an
  // account exists.
  EXPECT_EQ(page_for("nobody@example.com"), known);
  EXPECT_EQ(page_for("off@example.com"), known);
  EXPECT_EQ(NewMails(1).size(), 1u);  // only the known, active account got a mail

  // Each request counts as a failed attempt of its address and client.
  auto counts = UserSessions.FailedLoginAttempts(access::LoginScope::Dashboard(),
                                                 "nobody@example.com", "10.9.8.7");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->user_count, 1);
  EXPECT_EQ(counts->ip_count, 3);
}

TEST_F(PasswordReset, OneLinkPerAccountAndEachResetsOnlyItsOwnAccount) {
  Set([](config::Config& c) { c.EnableMultiOrgUsers = true; });
  std::string org_a = NewOrg("A");
  std::string org_b = NewOrg("B");
  // The same mail address in two organisations makes two separate accounts, which a single request
  // has to cover.
  User a = NewUser("pat@example.com", org_a);
  User b = NewUser("pat@example.com", org_b);

  Browser browser;
  EXPECT_TRUE(
      Has(browser.Submit("/password_reset", {{"email", "pat@example.com"}}).body, kSentText));
  auto mails = NewMails(2);
  ASSERT_EQ(mails.size(), 2u);
  // A set drops duplicates, so a size of two proves the links differ; an empty entry would mean
  // that a mail held no recognisable link.
  std::set<std::string> links = {LinkIn(mails[0]), LinkIn(mails[1])};
  ASSERT_EQ(links.size(), 2u);
  ASSERT_FALSE(links.contains(""));

  // Which account a link belongs to shows in what it changes: exactly one of the two.
  std::string link_a, link_b;
  for (const auto& link : links) {
    // Looking a token up does not spend it: link_b still works further down.
    auto ticket = LookupResetToken(TokenOf(link));
    ASSERT_TRUE(ticket);
    (ticket->UserId == a.Id.Hex() ? link_a : link_b) = link;
  }
  ASSERT_NE(link_a, "");
  ASSERT_NE(link_b, "");

  // A's token posted with B's organisation is refused and changes neither account.
  Answer cross = browser.Submit(link_a, {{"reset_token", TokenOf(link_a)},
                                         {"orgid", org_b},
                                         {"new_password", "cross-pass-9"},
                                         {"confirm_new_password", "cross-pass-9"}});
  EXPECT_NE(cross.status, 302);
  EXPECT_TRUE(Has(cross.body, "The reset URL link has already been used.")) << cross.body;
  EXPECT_TRUE(Stored(a).IsPasswordCorrect("old-pass-1"));
  EXPECT_TRUE(Stored(b).IsPasswordCorrect("old-pass-1"));

  Answer done = browser.Submit(link_b, {{"reset_token", TokenOf(link_b)},
                                        {"new_password", "b-pass-22"},
                                        {"confirm_new_password", "b-pass-22"}});
  EXPECT_EQ(done.location, "/?success=true");
  // The reset through B's link must leave A's password as it was, although both accounts share the
  // mail address.
  EXPECT_TRUE(Stored(a).IsPasswordCorrect("old-pass-1"));
  EXPECT_TRUE(Stored(b).IsPasswordCorrect("b-pass-22"));
}

TEST_F(PasswordReset, RefusedPasswordsKeepTheFormAndTheToken) {
  std::string org = NewOrg("Acme");
  User ann = NewUser("ann@example.com", org);
  // Issued directly, so this test needs no mail.
  auto token = IssueResetToken(ann);
  ASSERT_TRUE(token);

  // The empty pair is equal but still gets the mismatch message. An account's own id and its
  // organisation's id are refused with the general error, and only the policy row lists what is
  // wrong with the password.
  struct Case {
    std::string name, password, confirm;
    std::vector<std::string> shown;
  } cases[] = {
      {"differ", "new-pass-2", "new-pass-3", {"Your passwords don't match."}},
      {"empty", "", "", {"Your passwords don't match."}},
      {"account id", ann.Id.Hex(), ann.Id.Hex(), {std::string(kSystemError)}},
      {"org id", org, org, {std::string(kSystemError)}},
      {"policy",
       "short",
       "short",
       {"Your password is invalid:", "- (root): String length must be greater than or equal to 8",
        "- (root): String must include at least 1 numeric characters"}},
  };
  Browser browser;
  for (const auto& c : cases) {
    // All rows use the same token, so each one after the first also depends on the earlier
    // refusals having left it unspent.
    Answer a = browser.Submit("/password_reset?reset_token=" + *token,
                              {{"reset_token", *token},
                               {"new_password", c.password},
                               {"confirm_new_password", c.confirm}});
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_TRUE(Has(a.body, "name=\"reset_token\" value=\"" + *token + "\"")) << c.name;
    for (const auto& text : c.shown) EXPECT_TRUE(Has(a.body, text)) << c.name << ": " << text;
  }
  EXPECT_TRUE(Stored(ann).IsPasswordCorrect("old-pass-1"));
  EXPECT_TRUE(LookupResetToken(*token)) << "a refused form does not spend the token";
}

TEST_F(PasswordReset, TokenThatCannotBeStoredIsAFailure) {
  NewUser("ann@example.com", NewOrg("Acme"));
  struct Case {
    std::string name;
    // Each row carries its own repair, because the next row and the next test need a working
    // Redis.
    std::function<void()> break_redis, mend_redis;
  } cases[] = {
      // Writes refused, as when Redis is out of memory or cannot persist.
      {"writes refused",
       [] {
         // No replica is attached, so asking for one makes Redis refuse writes while it still
         // answers reads.
         redis_->Command({"CONFIG", "SET", "min-replicas-to-write", "1"});
       },
       [] {
         redis_->Command({"CONFIG", "SET", "min-replicas-to-write", "0"});
       }},
      {"stopped", [] { redis_->Stop(); }, [] { redis_->Start(); }},
  };
  for (const auto& c : cases) {
    Browser browser;
    // The page is fetched while Redis still works. Submit would not do here, as its GET would run
    // after the break.
    Answer page = browser.Send("GET", "/password_reset");
    c.break_redis();
    Answer a =
        browser.Send("POST", "/password_reset",
                     {{"email", "ann@example.com"}, {"csrf_token", Browser::PageToken(page.body)}});
    // Mended before the checks, so that their outcome cannot leave Redis broken.
    c.mend_redis();
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_TRUE(Has(a.body, kSystemError)) << c.name << ": " << a.body;
    // Claiming that a mail was sent would leave the user waiting for a link that does not exist.
    EXPECT_FALSE(Has(a.body, kSentText)) << c.name;
  }
  EXPECT_TRUE(NewMails(0).empty());
}

TEST_F(PasswordReset, ForgedOrUnknownTokensAreRefused) {
  User ann = NewUser("ann@example.com", NewOrg("Acme"));
  auto token = IssueResetToken(ann);
  ASSERT_TRUE(token);
  Browser browser;
  // The real token opens the form, which shows that the refusals below are due to the altered
  // tokens and not to the page.
  EXPECT_TRUE(Has(browser.Send("GET", "/password_reset?reset_token=" + *token).body,
                  "Set your new password"));
  // One token is well formed but was never issued; the other is the real one with a character
  // added, so a match on the beginning is not enough.
  for (std::string bad : {std::string("00000000-0000-4000-8000-000000000000"), *token + "x"}) {
    EXPECT_TRUE(Has(browser.Send("GET", "/password_reset?reset_token=" + bad).body,
                    "The reset URL link has already been used."))
        << bad;
    // An unknown token reads no address: counted, then refused as an invalid address.
    Answer post = browser.Submit("/password_reset", {{"reset_token", bad},
                                                     {"new_password", "new-pass-2"},
                                                     {"confirm_new_password", "new-pass-2"}});
    EXPECT_TRUE(Has(post.body, "Your email address is invalid.")) << bad;
  }
  // A forged CSRF token stops the request before anything else.
  Answer forged = browser.Send("POST", "/password_reset",
                               {{"csrf_token", "forged"}, {"email", "ann@example.com"}});
  // Ann's address is known and would otherwise get a mail, so the empty mailbox below shows that
  // the request really stopped here.
  EXPECT_EQ(forged.status, 400);
  EXPECT_TRUE(NewMails(0).empty());
  EXPECT_TRUE(Stored(ann).IsPasswordCorrect("old-pass-1"));
}

TEST_F(PasswordReset, MailListenerNeedsATokenAndAnExistingOrganisation) {
  // Switches the mailed link to https, which the last check looks for.
  Set([](config::Config& c) { c.HostConfig.GenerateHTTPS = true; });
  User ann = NewUser("ann@example.com", NewOrg("Acme"));
  // The organisation id is newly made and no such organisation is stored.
  User lost = NewUser("lost@example.com", record::ObjectId::New().Hex());
  // Events are emitted directly, without the page, to reach the listener with values of the test's
  // choosing. Of the three, only the last has both a token and an existing organisation, so one
  // mail is expected and it must carry "t-2".
  services::Emitter().Emit(kPasswordResetEvent, ann, std::string());
  services::Emitter().Emit(kPasswordResetEvent, lost, std::string("t-1"));
  services::Emitter().Emit(kPasswordResetEvent, ann, std::string("t-2"));
  auto mails = NewMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{"ann@example.com"});
  // LinkIn cannot be used here, because it expects plain http and a full-length token.
  EXPECT_TRUE(Has(test_support::DecodeQuotedPrintable(mails[0].data),
                  "Reset link: https://dash.example.com/password_reset?reset_token=t-2"))
      << mails[0].data;
}

TEST_F(PasswordReset, ThirdRequestFromOneClientIsHeldBack) {
  Set([](config::Config& c) {
    // Two requests use up the limit of 2, so the third is the first to be refused. The count
    // starts from nothing because SetUp empties Redis.
    c.Security.LoginFailureIPLimit = 2;
    c.Security.LoginFailureExpiration = 60;
  });
  Browser browser;
  for (int i = 0; i < 2; ++i) {
    // The address has no account, yet the request counts as a failed attempt; only the POST of
    // each Submit does, not its GET.
    EXPECT_EQ(browser.Submit("/password_reset", {{"email", "x@example.com"}}).status, 200);
  }
  Answer held = browser.Submit("/password_reset", {{"email", "x@example.com"}});
  // The refusal has status 400 and yet a Location header, so both are checked, along with the
  // text.
  EXPECT_EQ(held.status, 400);
  EXPECT_EQ(held.location, "/?fail=true");
  EXPECT_TRUE(held.body.starts_with("You IP address reached limit of failed login attempts."))
      << held.body;
}

}  // namespace
}  // namespace orv::dashboard::startup
