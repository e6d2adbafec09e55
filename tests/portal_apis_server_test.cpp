// The organisation's portal definitions made by the admin API, and what their "api_event"
// sends: an e-mail through a real SMTP listener and the organisation's webhook.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "dashboard/apis/api_lists.hpp"
#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/gatewaylink/webhook.hpp"
#include "lib/record/json.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/smtp_sink.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

namespace fs = std::filesystem;
using test_support::DashboardFixture;
using test_support::HttpReply;

// Both tests call the admin API's generate-portals route on a DashboardFixture and then read the
// result from the store through StoredApis, not from the answer. Each call needs the admin-auth
// header to carry kSecret, which the edit hook sets as AdminSecret. The first test follows a
// successful call to the three stored definitions and on to the mails and webhook calls they
// cause; the second checks that a failing call leaves no definition behind.
constexpr const char* kSecret = "portal-apis-admin-secret";

// A body that does not parse gives a default Json, so the optional is never dereferenced while
// empty.
record::Json Json(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}

// The organisation's stored definitions, highest sort_by first.
std::vector<dashboard::apis::ApiDefinition> StoredApis(const std::string& org) {
  dashboard::apis::ApiDefinitions apis;
  EXPECT_TRUE(apis.GetOrgApis(nullptr, org, "", ""));
  // The tests compare whole lists, so the order is fixed here: the greater-than comparison on
  // SortBy puts 1000 before 950 before 900.
  std::ranges::sort(apis.Apis, std::greater{}, &dashboard::apis::ApiDefinition::SortBy);
  return apis.Apis;
}

TEST(PortalApisServer, GeneratedPortalsAreStoredAndAnnouncedToTheOrganisation) {
  // Both listeners are declared before the server and so are destroyed after it; their addresses
  // must also be known before the server and the organisation are set up.
  test_support::SmtpSink smtp;
  test_support::HttpStub hook;
  const int smtp_port = smtp.port();
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    test_support::MailThroughSmtpSink(c, smtp_port, "dashboard@apis.test");
  }});
  const std::string org =
      Json(server.Call("POST", "/admin/organisations/",
                       R"({"owner_name":"Sites","event_options":{"api_event":{"webhook":")" +
                           hook.url() + R"(/apis","email":"apis@org.test"}}})",
                       {{"admin-auth", kSecret}}))
          .value("Meta", "");
  // An organisation id is 24 hex digits. A failed creation stops the test here, before the id goes
  // into the next path.
  ASSERT_EQ(org.size(), 24u);

  auto made = server.Call("POST", "/admin/organisations/" + org + "/generate-portals?domain=", {},
                          {{"admin-auth", kSecret}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(Json(made).value("Message", ""), "Org updated");
  auto apis = StoredApis(org);
  ASSERT_EQ(apis.size(), 3u);
  std::vector<int> sort_by;
  for (const auto& api : apis) {
    sort_by.push_back(api.SortBy);
    EXPECT_TRUE(api.IsSite);
    EXPECT_EQ(api.APIDefinition.Domain, "");
  }
  EXPECT_EQ(sort_by, (std::vector<int>{1000, 950, 900}));

  // Each stored definition is an "api_event" of type "add": one mail and one call each.
  dashboard::gatewaylink::WaitForEventMails();
  dashboard::gatewaylink::WaitForWebhooks();
  smtp.WaitForMessage();
  auto mails = smtp.Messages();
  // Mails reach the sink one by one, so the list is read again until three are there, for at most
  // 1000 waits of 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && mails.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mails = smtp.Messages();
  }
  ASSERT_EQ(mails.size(), 3u);
  std::vector<std::string> subjects;
  for (const auto& mail : mails) {
    EXPECT_EQ(mail.rcpt_tos, std::vector<std::string>{"apis@org.test"});
    const auto subject_at = mail.data.find("Subject: ");
    ASSERT_NE(subject_at, std::string::npos) << mail.data;
    subjects.push_back(
        mail.data.substr(subject_at, mail.data.find("\r\n", subject_at) - subject_at));
    const std::string text = test_support::MimePart(mail.data, "text/plain");
    EXPECT_NE(text.find("api_event.add"), std::string::npos) << text;
    EXPECT_NE(text.find("Organisation: " + org), std::string::npos) << text;
    const std::string html = test_support::MimePart(mail.data, "text/html");
    EXPECT_NE(html.find("api_event.add"), std::string::npos) << html;
  }
  // Arrival order is not fixed, so the subjects are sorted. 'Portal' comes last because the blank
  // in "Portal API" and "Portal Assets" sorts before the closing quote.
  std::ranges::sort(subjects);
  EXPECT_EQ(subjects, (std::vector<std::string>{"Subject: API 'Portal API' modified, event: add",
                                                "Subject: API 'Portal Assets' modified, event: add",
                                                "Subject: API 'Portal' modified, event: add"}));
  auto calls = hook.Requests();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.target, "/apis");
    auto body = record::ParseJson(call.body);
    ASSERT_TRUE(body) << call.body;
    EXPECT_EQ((*body)["event"], "api_event.add");
    EXPECT_EQ((*body)["data"]["api_definition"]["org_id"], org);
    EXPECT_EQ((*body)["data"]["is_site"], true);
  }
}

TEST(PortalApisServer, AMissingTemplateStoresNoneOfThem) {
  // The shipped home folder, but for the portal's template.
  test_support::TempDir home;
  const fs::path shipped = fs::current_path().parent_path() / "home";
  for (const char* dir : {"schemas", "portal", "webclient"}) {
    // These folders are only linked, while install/data is made as a real folder, so a file can be
    // absent there without touching the shipped home.
    fs::create_directory_symlink(shipped / dir, fs::path(home.path()) / dir);
  }
  const fs::path data = fs::path(home.path()) / "install" / "data";
  fs::create_directories(data);
  for (const char* file : {"portal_assets.json", "portal_api.json"}) {
    fs::copy_file(shipped / "install" / "data" / file, data / file);
  }
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    c.HomeDir = home.path();
  }});
  // A fresh id has no definitions yet, so whatever StoredApis finds afterwards would come from
  // this call.
  const std::string org = record::ObjectId::New().Hex();
  auto refused = server.Call("POST", "/admin/organisations/" + org + "/generate-portals", {},
                             {{"admin-auth", kSecret}});
  EXPECT_EQ(refused.status, 404) << refused.body;
  EXPECT_EQ(Json(refused).value("Message", ""), "Could not generate APIs");
  // Two of the three templates were readable, yet their definitions must not be stored either: it
  // is all or nothing.
  EXPECT_TRUE(StoredApis(org).empty());
}

}  // namespace
}  // namespace orv
