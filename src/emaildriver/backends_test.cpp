// The backends against real endpoints: a loopback SMTP server and a local HTTP endpoint that
// records what the mail services' APIs would receive.
#include "emaildriver/backends.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>
#include <utility>

#include "emaildriver/registry.hpp"
#include "emaildriver/templates.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/smtp_sink.hpp"

namespace orv::emaildriver {
namespace {

using platform::gotemplate::Mode;
using test_support::CannedResponse;
using test_support::HttpStub;
using test_support::MimePart;
using test_support::SmtpSink;

// Installs the templates that the tests below render. The HTML template finds its values under
// .Data and the styles beside it, while the text template reads .Name and .Link from the top, so
// the two are executed against different roots. "welcomeEmail" is in both sets; "brokenText" is
// only in the text set.
class EmailTemplatesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto html = std::make_shared<TemplateSet>(Mode::kHtml);
    ASSERT_TRUE(html->Parse("welcomeEmail", "<p>Hi {{.Data.Name}}</p><style>{{.Styles}}</style>"));
    auto txt = std::make_shared<TemplateSet>(Mode::kHtml);
    ASSERT_TRUE(txt->Parse("welcomeEmail", "Hello {{.Name}},\nvisit {{.Link}}\n"));
    // This parses but cannot be executed with kData: Name is a string there, so it has no field
    // First. It gives the tests a template that is found and then fails while rendering.
    ASSERT_TRUE(txt->Parse("brokenText", "{{.Name.First}}"));
    SetPortalEmailTemplates(html, txt);
  }
};
// The initialiser registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so nothing here may delete it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EmailTemplatesEnvironment);

// The ampersand makes HTML escaping visible in the results, and the link carries "?" and "=",
// which have to come through form encoding intact.
const nlohmann::json kData = {{"Name", "Ann & Bob"}, {"Link", "https://x.org/r?t=1"}};
// The check mark in the subject is outside ASCII, so each backend has to encode it in its own way:
// a MIME encoded word, a form escape or JSON text.
const EmailMeta kMeta = {.RecipientEmail = "dev@example.org",
                         .RecipientName = "Dev One",
                         .FromEmail = "portal@example.org",
                         .FromName = "Portal Team",
                         .Subject = "Welcome ✓"};

// Splits a form body into its fields. Pairs are cut at "&" and "=" before unescaping, so an
// escaped separator stays part of its value: "a=1&b=x+y%26z" gives a = "1" and b = "x y&z". A
// repeated name keeps its last value.
std::map<std::string, std::string> DecodeForm(const std::string& body) {
  auto unescape = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') out.push_back(' ');
      else if (s[i] == '%' && i + 2 < s.size()) {
        // Two characters must follow the percent sign: "%41" becomes "A", while a cut-off "%4" at
        // the end is copied as it stands. Characters that are not hex digits make std::stoi throw,
        // which fails the test.
        out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else out.push_back(s[i]);
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  // Equality is let through so that a trailing "&" still yields its last, empty pair. An empty
  // body likewise gives one entry with an empty name.
  while (start <= body.size()) {
    auto amp = body.find('&', start);
    std::string_view pair(body.data() + start, (amp == std::string::npos ? body.size() : amp) - start);
    auto eq = pair.find('=');
    // Only the first "=" separates name from value, so later ones belong to the value. A pair
    // without "=" becomes a name with an empty value, since substr then takes the whole pair.
    fields[unescape(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return fields;
}

// ---- Init --------------------------------------------------------------------------------

TEST(EmailBackendInit, RequiredKeysAreCheckedInOrder) {
  struct Case {
    // Held by the base that the SMTP and HTTP backends share, which is also where the loop gets
    // enabled() from.
    std::shared_ptr<TimedBackend> backend;
    // No value stands for a null settings pointer, which is a different case from a map with no
    // entries.
    std::optional<EmailSettings> settings;
    const char* error;  // empty: Init succeeds
  };
  // Each row has its own backend, because Init changes the object. Where several keys are absent,
  // the expected message names the first one checked. Rows whose values are all empty strings
  // succeed, since presence is what counts. For SMTP, an absent address is reported just like an
  // empty one.
  const Case cases[] = {
      {std::make_shared<AmazonSESEmailBackend>(), std::nullopt, "AmazonSESEmailBackend requires a configuration map"},
      {std::make_shared<AmazonSESEmailBackend>(), EmailSettings{{"AccessKeyId", "k"}}, "No Amazon SES endpoint defined, emails will fail"},
      {std::make_shared<AmazonSESEmailBackend>(), EmailSettings{{"Endpoint", "e"}, {"AccessKeyId", "k"}}, "No Amazon SES secret access key defined, emails will fail"},
      {std::make_shared<AmazonSESEmailBackend>(), EmailSettings{{"Endpoint", ""}, {"AccessKeyId", ""}, {"SecretAccessKey", ""}}, ""},
      {std::make_shared<MailgunEmailBackend>(), std::nullopt, "MailgunEmailBackend requires a configuration map"},
      {std::make_shared<MailgunEmailBackend>(), EmailSettings{{"PrivateKey", "p"}}, "No Mailgun domain defined, emails will fail"},
      {std::make_shared<MailgunEmailBackend>(), EmailSettings{{"Domain", "d"}}, "No Mailgun private client key defined, emails will fail"},
      {std::make_shared<MailgunEmailBackend>(), EmailSettings{{"Domain", "d"}, {"PrivateKey", "p"}}, "No Mailgun public client key defined, emails will fail"},
      {std::make_shared<MailgunEmailBackend>(), EmailSettings{{"Domain", ""}, {"PrivateKey", ""}, {"PublicKey", ""}}, ""},
      {std::make_shared<MandrillEmailBackend>(), std::nullopt, "MandrillEmailBackend requires a configuration map"},
      {std::make_shared<MandrillEmailBackend>(), EmailSettings{{"Other", "x"}}, "No Mandrill client key defined, emails will fail"},
      {std::make_shared<MandrillEmailBackend>(), EmailSettings{{"ClientKey", ""}}, ""},
      {std::make_shared<SendGridEmailBackend>(), std::nullopt, "SendGridEmailBackend requires a configuration map"},
      {std::make_shared<SendGridEmailBackend>(), EmailSettings{{"Other", "x"}}, "No SendGrid client key defined, emails will fail"},
      {std::make_shared<SendGridEmailBackend>(), EmailSettings{{"ClientKey", "k"}}, ""},
      {std::make_shared<SMTPEmailBackend>(), std::nullopt, "SmtpEmailBackend requires a config map"},
      {std::make_shared<SMTPEmailBackend>(), EmailSettings{{"SMTPAddress", "mail.example.org"}}, "address mail.example.org: missing port in address"},
      {std::make_shared<SMTPEmailBackend>(), EmailSettings{}, "address : missing port in address"},
  };
  for (const auto& c : cases) {
    auto st = c.backend->Init(c.settings ? &*c.settings : nullptr);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(st) << st.error().message;
      EXPECT_TRUE(c.backend->enabled());
    } else {
      // This has to be an ASSERT: the next line reads the error, which exists only if Init failed.
      // The message text identifies the row, and a failure here also ends the loop for the rows
      // after it.
      ASSERT_FALSE(st) << c.error;
      EXPECT_EQ(st.error().message, c.error);
      EXPECT_FALSE(c.backend->enabled());
    }
  }
}

TEST(EmailBackendInit, SmtpAddressAndPort) {
  struct Case {
    EmailSettings settings;
    const char* host;
    int port;
  };
  // A port in the address is used directly, and an address ending in ":" takes SMTPPort, so the
  // second row gives 2525. A port that is a name, not a number, gives 0 and Init still succeeds.
  // The brackets round an IPv6 host are removed.
  const Case cases[] = {
      {{{"SMTPAddress", "mail.example.org:25"}}, "mail.example.org", 25},
      {{{"SMTPAddress", "mail.example.org:"}, {"SMTPPort", "2525"}}, "mail.example.org", 2525},
      {{{"SMTPAddress", "mail.example.org:smtp"}}, "mail.example.org", 0},
      {{{"SMTPAddress", "[::1]:587"}}, "::1", 587},
  };
  for (const auto& c : cases) {
    SMTPEmailBackend smtp;
    ASSERT_TRUE(smtp.Init(&c.settings));
    EXPECT_EQ(smtp.host(), c.host);
    EXPECT_EQ(smtp.port(), c.port);
  }
  SMTPEmailBackend smtp;
  // Without brackets, two colons leave it open where the host ends, so Init refuses the address
  // instead of picking one reading.
  EmailSettings bad = {{"SMTPAddress", "a:b:25"}};
  auto refused = smtp.Init(&bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "address a:b:25: too many colons in address");
}

// Covers both ways of not being ready: the SMTP backend's Init ran and failed, while the HTTP
// backends were never initialised. The HTTP ones answer with the not_set_up text from their
// constructors, which is why the SES message differs from Mailgun's.
TEST(EmailBackendInit, SendWithoutSuccessfulInitFailsAndSendsNothing) {
  SmtpSink sink;
  SMTPEmailBackend smtp;
  // The address has no port, and that alone makes Init fail.
  EmailSettings bad = {{"SMTPAddress", "127.0.0.1"}};
  ASSERT_FALSE(smtp.Init(&bad));
  auto st = smtp.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, kDriverInitializationError);

  MailgunEmailBackend mailgun;
  EXPECT_EQ(mailgun.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "").error().message,
            "Driver not initialised correctly");
  AmazonSESEmailBackend ses;
  EXPECT_EQ(ses.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "").error().message,
            "Amazon SES email driver not initialised correctly");
  EXPECT_TRUE(sink.Messages().empty());
}

// ---- SMTP --------------------------------------------------------------------------------

TEST(SmtpBackend, SendsMultipartMessageHtmlFirst) {
  SmtpSink sink;
  SMTPEmailBackend smtp;
  // The sink's port is known only at run time, so it is written into the address.
  EmailSettings settings = {{"SMTPAddress", "127.0.0.1:" + std::to_string(sink.port())}};
  ASSERT_TRUE(smtp.Init(&settings));
  auto st = smtp.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "p { color: red }");
  ASSERT_TRUE(st) << st.error().message;
  auto m = sink.WaitForMessage();
  EXPECT_EQ(m.mail_from, "portal@example.org");
  EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{"dev@example.org"});
  // No credentials are in the settings, so the client must not have tried to authenticate.
  EXPECT_EQ(m.auth, "");
  EXPECT_NE(m.data.find("From: \"Portal Team\" <portal@example.org>\r\n"), std::string::npos) << m.data;
  // Only the bare address is expected here even though kMeta has a recipient name; the From header
  // above does carry its display name.
  EXPECT_NE(m.data.find("To: dev@example.org\r\n"), std::string::npos) << m.data;
  // In this encoding a space becomes "_" and the check mark becomes its three UTF-8 bytes, E2 9C
  // 93.
  EXPECT_NE(m.data.find("Subject: =?utf-8?q?Welcome_=E2=9C=93?=\r\n"), std::string::npos) << m.data;
  EXPECT_NE(m.data.find("multipart/alternative"), std::string::npos);
  // A missing HTML part would make the left side npos and fail this check. A missing plain part
  // would pass it, and is caught by the MimePart comparison further down.
  EXPECT_LT(m.data.find("text/html"), m.data.find("text/plain"));
  // The styles reach the template as an ordinary string, so its CSS filter rejects the braces and
  // puts ZgotmplZ in their place. Tests that pass empty styles get an empty style element instead.
  EXPECT_EQ(MimePart(m.data, "text/html"), "<p>Hi Ann &amp; Bob</p><style>ZgotmplZ</style>");
  // The plain-text set is an HTML set too: the ampersand arrives as an entity.
  EXPECT_EQ(MimePart(m.data, "text/plain"), "Hello Ann &amp; Bob,\r\nvisit https://x.org/r?t=1\r\n");
}

TEST(SmtpBackend, AuthenticatesWhenBothCredentialsAreSet) {
  // Given an account, the sink expects these credentials, and the message it records holds them as
  // "user:password".
  SmtpSink sink({.user = "mailer", .password = "pw"});
  SMTPEmailBackend smtp;
  // The address ends in ":" on purpose, so this send also shows that the port from SMTPPort is the
  // one connected to.
  EmailSettings settings = {{"SMTPAddress", "127.0.0.1:"},
                            {"SMTPPort", std::to_string(sink.port())},
                            {"SMTPUsername", "mailer"},
                            {"SMTPPassword", "pw"}};
  ASSERT_TRUE(smtp.Init(&settings));
  ASSERT_TRUE(smtp.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", ""));
  EXPECT_EQ(sink.WaitForMessage().auth, "mailer:pw");
}

TEST(SmtpBackend, TemplateFailuresStopTheSendTextFirst) {
  SmtpSink sink;
  SMTPEmailBackend smtp;
  EmailSettings settings = {{"SMTPAddress", "127.0.0.1:" + std::to_string(sink.port())}};
  ASSERT_TRUE(smtp.Init(&settings));
  // Both names are unknown to their sets: the text template is looked at first.
  auto st = smtp.Send(kMeta, kData, "noText", "noHtml", "org", "");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("\"noText\""), std::string::npos) << st.error().message;
  // This template is found but fails while it is executed, so the error comes from rendering and
  // not from the lookup as in the case before.
  auto broken = smtp.Send(kMeta, kData, "brokenText", "welcomeEmail", "org", "");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("can't evaluate field First"), std::string::npos);
  // Here the text body renders and only the HTML template is unknown. Half a message must not go
  // out, which the empty sink below confirms for all three sends.
  auto no_html = smtp.Send(kMeta, kData, "welcomeEmail", "noHtml", "org", "");
  ASSERT_FALSE(no_html);
  EXPECT_TRUE(sink.Messages().empty());
}

// ---- HTTP APIs ---------------------------------------------------------------------------

TEST(AmazonSesBackend, PostsSignedFormAndAcceptsOnly200) {
  // The stub keeps each request it receives, so the checks below look at what actually went over
  // the wire.
  HttpStub api({.status = 200, .content_type = "text/xml", .body = "<SendEmailResponse/>"});
  AmazonSESEmailBackend ses;
  EmailSettings settings = {{"Endpoint", api.url() + "/"}, {"AccessKeyId", "AKID"}, {"SecretAccessKey", "secret"}};
  ASSERT_TRUE(ses.Init(&settings));
  ASSERT_TRUE(ses.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", ""));
  auto reqs = api.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  auto form = DecodeForm(reqs[0].body);
  EXPECT_EQ(form["Action"], "SendEmail");
  EXPECT_EQ(form["Source"], "\"Portal Team\" <portal@example.org>");
  EXPECT_EQ(form["Destination.ToAddresses.member.1"], "\"Dev One\" <dev@example.org>");
  EXPECT_EQ(form["Message.Subject.Data"], "Welcome ✓");
  // The line breaks stay plain "\n" in the form, whereas the same text arrives with "\r\n" over
  // SMTP.
  EXPECT_EQ(form["Message.Body.Text.Data"], "Hello Ann &amp; Bob,\nvisit https://x.org/r?t=1\n");
  EXPECT_EQ(form["Message.Body.Html.Data"], "<p>Hi Ann &amp; Bob</p><style></style>");
  EXPECT_EQ(form["AWSAccessKeyId"], "AKID");
  // The signature covers the date, which the test cannot know beforehand. It is therefore read
  // from the request and signed again below with the same secret.
  std::string date = reqs[0].Header("Date");
  ASSERT_FALSE(date.empty());
  // The zone has to be the numeric "+0000", not a name such as "GMT".
  EXPECT_TRUE(date.ends_with("+0000")) << date;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), "secret", 6, reinterpret_cast<const unsigned char*>(date.data()), date.size(), mac, &len);
  // The buffer is larger than needed: EVP_EncodeBlock writes 44 characters for the 32-byte digest
  // plus a terminating zero byte. Its return value leaves out that zero, so the resize cuts the
  // string to exactly the 44 characters.
  std::string sig(64, '\0');
  sig.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(sig.data()), mac, static_cast<int>(len))));
  EXPECT_EQ(reqs[0].Header("X-Amzn-Authorization"),
            "AWS3-HTTPS AWSAccessKeyId=AKID, Algorithm=HmacSHA256, Signature=" + sig);

  // The same backend is used again with a new answer, so a successful send must not hide a later
  // refusal. The error has to carry both the status and the service's text.
  api.SetResponse({.status = 400, .body = "<Error>MessageRejected</Error>"});
  auto refused = ses.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("400"), std::string::npos);
  EXPECT_NE(refused.error().message.find("MessageRejected"), std::string::npos);
}

TEST(MailgunBackend, PostsFormWithBasicAuthToTheDomain) {
  HttpStub api({.body = R"({"id":"<1@x>","message":"Queued. Thank you."})"});
  MailgunEmailBackend mailgun;
  EmailSettings settings = {{"Domain", "mg.example.org"}, {"PrivateKey", "key-1"}, {"PublicKey", "pub"},
                            {"BaseURL", api.url() + "/v3"}};
  ASSERT_TRUE(mailgun.Init(&settings));
  ASSERT_TRUE(mailgun.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", ""));
  auto reqs = api.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The path is the base URL, which already ends in /v3, followed by the domain from the settings
  // and "/messages".
  EXPECT_EQ(reqs[0].target, "/v3/mg.example.org/messages");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic YXBpOmtleS0x");
  auto form = DecodeForm(reqs[0].body);
  // The display name is unquoted here, unlike in the SES form, so the two formats cannot share one
  // expected value.
  EXPECT_EQ(form["from"], "Portal Team <portal@example.org>");
  EXPECT_EQ(form["to"], "Dev One <dev@example.org>");
  EXPECT_EQ(form["subject"], "Welcome ✓");
  EXPECT_EQ(form["html"], "<p>Hi Ann &amp; Bob</p><style></style>");

  // The error must hold the "message" field of the JSON answer, which gives the reason in
  // Mailgun's words.
  api.SetResponse({.status = 401, .body = R"({"message":"Invalid private key"})"});
  auto refused = mailgun.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Invalid private key"), std::string::npos);
}

TEST(MandrillBackend, PostsJsonMessage) {
  HttpStub api({.body = R"([{"email":"dev@example.org","status":"sent"}])"});
  MandrillEmailBackend mandrill;
  // The base URL keeps its final slash, because "messages/send.json" is added straight after it.
  EmailSettings settings = {{"ClientKey", "mk"}, {"BaseURL", api.url() + "/api/1.0/"}};
  ASSERT_TRUE(mandrill.Init(&settings));
  ASSERT_TRUE(mandrill.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", ""));
  auto reqs = api.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/1.0/messages/send.json");
  auto body = record::ParseJsonOrThrow(reqs[0].body);
  EXPECT_EQ(body["key"], "mk");
  EXPECT_EQ(body["message"]["from_email"], "portal@example.org");
  EXPECT_EQ(body["message"]["from_name"], "Portal Team");
  EXPECT_EQ(body["message"]["subject"], "Welcome ✓");
  // The recipient is a list with one object, compared as parsed JSON so that the order of keys and
  // spacing do not matter.
  EXPECT_EQ(
      body["message"]["to"],
      record::ParseJsonOrThrow(R"([{"email":"dev@example.org","name":"Dev One","type":"to"}])"));
  EXPECT_EQ(body["message"]["text"], "Hello Ann &amp; Bob,\nvisit https://x.org/r?t=1\n");

  // The expected error is exactly the "name" and "message" fields joined by a colon; the status
  // 500 does not appear in it.
  api.SetResponse({.status = 500, .body = R"({"status":"error","code":-1,"name":"Invalid_Key","message":"Invalid API key"})"});
  auto refused = mandrill.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid_Key: Invalid API key");
}

TEST(SendGridBackend, PostsFormWithBearerKey) {
  HttpStub api({.body = R"({"message":"success"})"});
  SendGridEmailBackend sendgrid;
  EmailSettings settings = {{"ClientKey", "SG.key"}, {"BaseURL", api.url()}};
  ASSERT_TRUE(sendgrid.Init(&settings));
  // kMeta is const and shared by the tests, so the sender's name is cleared in a copy.
  EmailMeta no_name = kMeta;
  no_name.FromName = "";
  ASSERT_TRUE(sendgrid.Send(no_name, kData, "welcomeEmail", "welcomeEmail", "org", ""));
  auto reqs = api.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/mail.send.json");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer SG.key");
  auto form = DecodeForm(reqs[0].body);
  EXPECT_EQ(form["to[]"], "dev@example.org");
  EXPECT_EQ(form["toname[]"], "Dev One");
  EXPECT_EQ(form["from"], "portal@example.org");
  // An empty sender name must leave the field out altogether. contains() is needed to see that,
  // since form["fromname"] would insert an empty entry and look the same as a field sent empty.
  EXPECT_FALSE(form.contains("fromname"));

  // The useful reason is in the "errors" list here, while "message" only says "error"; the check
  // below makes sure the list is the part reported.
  api.SetResponse({.status = 400, .body = R"({"message":"error","errors":["Bad username / password"]})"});
  auto refused = sendgrid.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Bad username / password"), std::string::npos);
}

TEST(HttpBackends, ServiceThatDoesNotAnswerInTimeFailsTheSend) {
  // The stub waits 3 seconds and the backend gives up after 200 milliseconds, which leaves a wide
  // margin so that a slow machine does not change the result.
  HttpStub api({.delay = std::chrono::seconds(3)});
  MandrillEmailBackend mandrill;
  EmailSettings settings = {{"ClientKey", "mk"}, {"BaseURL", api.url() + "/api/1.0/"}};
  ASSERT_TRUE(mandrill.Init(&settings));
  mandrill.set_timeout(std::chrono::milliseconds(200));
  auto st = mandrill.Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "");
  ASSERT_FALSE(st);
  // The error's kind is checked and not its wording, so callers can tell a timeout from a refusal.
  EXPECT_TRUE(st.error().Is(ErrorKind::kTimeout)) << st.error().message;
}

TEST(HttpBackends, UnknownHtmlTemplateSendsNothing) {
  HttpStub api;
  SendGridEmailBackend sendgrid;
  EmailSettings settings = {{"ClientKey", "k"}, {"BaseURL", api.url()}};
  ASSERT_TRUE(sendgrid.Init(&settings));
  // The text template exists and only the HTML one is unknown, so the send has to fail after the
  // first body has rendered but before any request is made.
  EXPECT_FALSE(sendgrid.Send(kMeta, kData, "welcomeEmail", "noSuchHtml", "org", ""));
  EXPECT_TRUE(api.Requests().empty());
}

// What the driver logs, as (level, message), while a test holds a LogCapture.
class LogCapture {
 public:
  using Line = std::pair<orv::log::Level, std::string>;
  // The hook is added once per process and stays in place, so it holds no particular capture but
  // looks up the active one for each record. Only one capture may be alive at a time: a second
  // would take over active_, and its destructor would leave the first without further lines.
  LogCapture() {
    static std::once_flag once;
    std::call_once(once, [] {
      using orv::log::Level;
      orv::log::Get().AddHook({Level::Error, Level::Warning, Level::Info},
                                     [](const orv::log::Record& r) {
                                       std::lock_guard lock(mu_);
                                       // Records logged while no capture is alive are dropped.
                                       if (active_) active_->lines_.emplace_back(r.level, r.message);
                                     });
    });
    std::lock_guard lock(mu_);
    active_ = this;
  }
  // Clearing the pointer under the hook's own lock means a record being logged at that moment is
  // finished first, and no later one can reach the destroyed object.
  ~LogCapture() {
    std::lock_guard lock(mu_);
    active_ = nullptr;
  }
  std::vector<Line> Take() {
    std::lock_guard lock(mu_);
    // Hands over the lines and leaves the list empty, so a second call returns only what was
    // logged in between.
    return std::exchange(lines_, {});
  }

 private:
  // Static because the hook outlives each capture; it guards both active_ and the lines of the
  // capture it points to.
  static inline std::mutex mu_;
  static inline LogCapture* active_ = nullptr;
  std::vector<Line> lines_;
};

TEST(HttpBackends, RefusedSendsAreLoggedInTheServicesOwnWords) {
  using orv::log::Level;
  HttpStub api;
  struct Case {
    std::shared_ptr<EmailBackend> backend;
    EmailSettings settings;
    CannedResponse answer;
    std::vector<LogCapture::Line> lines;
  };
  // The lines must match exactly, in order. In the first row the error line is the backend's
  // error_log prefix, "Amazon SES error: ", followed by the refusal with its status and body. What
  // is logged differs by service: Mandrill has no info line, and SendGrid has no separate response
  // line.
  const Case cases[] = {
      {std::make_shared<AmazonSESEmailBackend>(),
       {{"Endpoint", api.url() + "/"}, {"AccessKeyId", "AKID"}, {"SecretAccessKey", "s"}},
       {.status = 400, .body = "<Error>MessageRejected</Error>"},
       {{Level::Info, "Email sending (AmazonSES)"},
        {Level::Error, "Amazon SES error: Amazon SES answered status 400: <Error>MessageRejected</Error>"},
        {Level::Error, "Response: <Error>MessageRejected</Error>"}}},
      {std::make_shared<MailgunEmailBackend>(),
       {{"Domain", "mg"}, {"PrivateKey", "k"}, {"PublicKey", "p"}, {"BaseURL", api.url() + "/v3"}},
       {.status = 401, .body = R"({"id":"","message":"Invalid private key"})"},
       {{Level::Info, "Email sending (MailGun): "},
        {Level::Error, "Mailgun API error: Mailgun answered status 401: Invalid private key"},
        {Level::Error, "Response: Invalid private key"}}},
      {std::make_shared<MandrillEmailBackend>(),
       {{"ClientKey", "mk"}, {"BaseURL", api.url() + "/api/1.0/"}},
       {.status = 500, .body = R"({"name":"Invalid_Key","message":"Invalid API key"})"},
       {{Level::Error, "Mandrill error: Invalid_Key: Invalid API key"},
        {Level::Error, "Responses: "}}},
      {std::make_shared<SendGridEmailBackend>(),
       {{"ClientKey", "k"}, {"BaseURL", api.url()}},
       {.status = 400, .body = R"({"message":"error","errors":["Bad key"]})"},
       {{Level::Info, "Email sending (SendGrid): dev@example.org"},
        {Level::Error, R"(SendGrid API error: SendGrid answered status 400: ["Bad key"])"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.backend->Init(&c.settings));
    api.SetResponse(c.answer);
    // Created after Init, so that anything Init logs stays out of the comparison, and anew for
    // each row, so that rows cannot mix.
    LogCapture capture;
    ASSERT_FALSE(c.backend->Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", ""));
    // On a mismatch the last expected line is printed as well, to show which row failed.
    EXPECT_EQ(capture.Take(), c.lines) << c.lines.back().second;
  }
}

// ---- selection ---------------------------------------------------------------------------

TEST(EmailBackendSelection, FollowsTheConfiguration) {
  // Notifications are left at their default here, and the mock is chosen although the code names a
  // real backend: the switch outranks the code.
  config::EmailBackendSettings off;
  off.Code = "smtp";
  EXPECT_EQ(SelectEmailBackend(off), EmailBackendCodes().at("mock"));
  // Neither template exists, yet the send succeeds, because the mock ignores its arguments.
  EXPECT_TRUE(SelectEmailBackend(off)->Send(kMeta, kData, "x", "y", "org", ""));

  config::EmailBackendSettings unknown;
  unknown.EnableEmailNotifications = true;
  unknown.Code = "SMTP";  // codes match exactly
  // Selection answers an unknown code with null, while the lookup on the next line returns an
  // error for the same code.
  EXPECT_EQ(SelectEmailBackend(unknown), nullptr);
  EXPECT_EQ(FindEmailBackend("SMTP").error().message, kEmailBackendCodeError);

  // A backend whose Init fails is kept; its sends fail.
  config::EmailBackendSettings failing;
  failing.EnableEmailNotifications = true;
  failing.Code = "mandrill";
  auto backend = SelectEmailBackend(failing);
  // The pointers are compared, so selection must return the registry's own instance and not a new
  // one. The ASSERT also protects the dereference that follows.
  ASSERT_EQ(backend, EmailBackendCodes().at("mandrill"));
  EXPECT_EQ(backend->Send(kMeta, kData, "welcomeEmail", "welcomeEmail", "org", "").error().message,
            "Driver not initialised correctly");
  // Adding or removing a backend code means changing this count.
  EXPECT_EQ(EmailBackendCodes().size(), 6u);
}

}  // namespace
}  // namespace orv::emaildriver
