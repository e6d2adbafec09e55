/*
 * Tests the bootstrap command at three levels: its text helpers alone, the whole sequence inside
 * the test process, and the built program started as a child. The sequence runs against a stub
 * dashboard and a real Redis, with a string standing in for the console. The stub gives the same
 * canned answer to every request until it is changed, so one JSON body often has to serve as list,
 * creation and reset answer at once. Requests pile up in the stub across runs, and their count
 * shows how far a run got.
 */
#include "cli/bootstrapper.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/program.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::cli {
namespace {

using test_support::CannedResponse;
using test_support::HttpStub;

// Covers the fallbacks for empty settings, a port inside the host name giving way to the listen
// port, and 443 being written out even with https.
TEST(Bootstrapper, BaseAddressFromTheHostSettings) {
  struct Case {
    std::string hostname;
    int port;
    bool https;
    std::string want;
  } cases[] = {
      {"", 0, false, "http://localhost:3000"},
      {"dash.example.com:8080", 3001, false, "http://dash.example.com:3001"},
      {"dash.example.com", 443, true, "https://dash.example.com:443"},
  };
  for (const auto& c : cases) {
    config::Config conf;
    conf.HostConfig.Hostname = c.hostname;
    conf.ListenPort = c.port;
    conf.HostConfig.GenerateHTTPS = c.https;
    EXPECT_EQ(DashboardBaseAddress(conf), c.want) << c.hostname;
  }
}

TEST(Bootstrapper, GeneratedTextsAreLowerCaseLettersAndDigits) {
  std::string seen;
  // 200 texts of 10 characters give 2000 draws. The chance that some character is missing is about
  // 36 × (35/36)^2000, near 10^-23, so the check below does not fail by bad luck.
  for (int i = 0; i < 200; ++i) {
    auto s = RandomLowerAlnum(10);
    ASSERT_EQ(s.size(), 10u);
    for (char ch : s) ASSERT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) << s;
    seen += s;
  }
  // Every one of the 36 characters turns up in 2000 draws.
  for (char ch : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789"))
    EXPECT_NE(seen.find(ch), std::string::npos) << ch;
}

// The second address has its "@" after the host part and the third has no "://" at all; both must
// come back unchanged.
TEST(Bootstrapper, StoreAddressLosesItsCredentials) {
  EXPECT_EQ(RedactUrlCredentials("mongodb://user:secret@db:27017/orv"), "mongodb://db:27017/orv");
  EXPECT_EQ(RedactUrlCredentials("mongodb://db:27017/orv?a=b@c"), "mongodb://db:27017/orv?a=b@c");
  EXPECT_EQ(RedactUrlCredentials("embedded:/var/orv"), "embedded:/var/orv");
}

// A configuration pointing at a fake dashboard (whatever `dashboard_port` answers), a real
// Redis and the embedded store.
class BootstrapRun : public ::testing::Test {
 protected:
  // Names no host, so the command falls back to localhost and finds the stub through listen_port
  // alone.
  void WriteConf(int dashboard_port, int redis_port) {
    conf_ = dir_.path() + "/orv.conf";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a run reads it.
    std::ofstream(conf_) << "{\"listen_port\": " << dashboard_port
                         << ", \"redis_host\": \"127.0.0.1\", \"redis_port\": " << redis_port
                         << ", \"mongo_url\": \"embedded:" << dir_.path()
                         << "\", \"admin_secret\": \"s3cret\"}";
    b_.Conf = conf_;
    // Installs a ping that succeeds on every call, so a test that wants a failing one must set it
    // after calling WriteConf.
    b_.mongo_ping = [](std::string_view) { return Ok(); };
  }
  // Feeds the string as console input; an empty one means the input is at its end from the start.
  // Output is cleared for each run, but the flags in b_ stay as the test left them.
  Status Run(const std::string& input) {
    std::istringstream in(input);
    out_.str("");
    return b_.Bootstrap(in, out_);
  }

  test_support::TempDir dir_;
  std::string conf_;
  Bootstrapper b_;
  std::ostringstream out_;
};

TEST_F(BootstrapRun, ReusedOrganisationGetsAUserWhosePasswordIsSetWithItsKey) {
  test_support::RedisServer redis;
  // One body for all steps: "organisations" answers the list, "Message" and "Meta" the user
  // creation, and "Status" the reset.
  HttpStub dash({.body = R"({"Status":"OK","Message":"KEY-1","Meta":{"id":"u1"},
      "organisations":[{"id":"o1","owner_name":"Acme"}]})"});
  WriteConf(dash.port(), redis.port());
  // With the flag set nothing has to be asked, so the run succeeds on empty input.
  b_.ReuseOrg = "o1";
  auto st = Run("");
  ASSERT_TRUE(st) << st.error().message << "\n" << out_.str();

  auto reqs = dash.Requests();
  // The four are the reachability check, the list, the user creation and the password reset.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "GET /admin/organisations/");
  EXPECT_EQ(reqs[1].Header("admin-auth"), "s3cret");
  EXPECT_EQ(reqs[2].method + " " + reqs[2].target, "POST /admin/users");
  EXPECT_EQ(reqs[2].Header("Content-Type"), "application/json");
  auto user = record::ParseJsonOrThrow(reqs[2].body);
  EXPECT_EQ(user["org_id"], "o1");
  EXPECT_EQ(user["active"], true);
  std::string email = user["email_address"];
  std::string password = user["password"];
  // Ten random characters come before the "@", which puts it at index 10.
  EXPECT_EQ(email.find('@'), 10u);
  EXPECT_EQ(password.size(), 8u);
  EXPECT_EQ(reqs[3].method + " " + reqs[3].target, "POST /api/users/u1/actions/reset");
  // The key is the "Message" of the user creation, not the admin secret used for the list.
  EXPECT_EQ(reqs[3].Header("Authorization"), "KEY-1");
  EXPECT_EQ(record::ParseJsonOrThrow(reqs[3].body), (nlohmann::json{{"new_password", password}}));

  // Address and password are random, so the expected text is built from what the stub received.
  // This also proves that the login shown is the one that was sent.
  std::string want_tail =
      "Organisation is reused: o1\n\nAdding New User\n"
      "USER AUTHENTICATION CODE: KEY-1\nNEW ID: u1\n\nDONE\n" +
      std::string(36, '*') + "\nLogin at http://localhost:" + std::to_string(dash.port()) +
      "/\nUser: " + email + "\nPass: " + password + "\n" + std::string(36, '*') + "\n";
  std::string out = out_.str();
  EXPECT_TRUE(out.starts_with("Loading configuration from " + conf_ + "\n\n")) << out;
  EXPECT_NE(out.find("*************** ORGANISATIONS ***************\nORG NAME\tORG ID\n"
                     "Acme\to1\n" +
                     std::string(45, '*') + "\n1 organisation is found.\n\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with(want_tail)) << out;
}

TEST_F(BootstrapRun, MenuAsksAgainAfterAnUnconfirmedDropAndExitCreatesNothing) {
  test_support::RedisServer redis;
  HttpStub dash({.body = R"({"Status":"OK","organisations":[{"id":"o1","owner_name":"A"},
      {"id":"o2","owner_name":"B"}]})"});
  WriteConf(dash.port(), redis.port());
  // "3" chooses the drop, "nope" fails its confirmation and brings the menu back, "x" is no number
  // and reads as -1, and "0" exits with success.
  ASSERT_TRUE(Run("3\nnope\nx\n0\n"));
  std::string out = out_.str();
  EXPECT_NE(out.find("2 organisations are found.\n\n"), std::string::npos);
  EXPECT_NE(out.find("This is a dangerous action. It will drop the organisation!\n"
                     "If you are sure to drop, enter drop-org:\nUnknown input: nope\n"
                     "Please enter one of the followings:"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Unknown input: -1\n"), std::string::npos) << out;
  // The global keeps the final choice, not the drop that was tried first.
  EXPECT_EQ(OrgPref, 0);
  EXPECT_EQ(dash.Requests().size(), 2u);  // the check and the list only

  // The end of input ends the command instead of asking forever.
  EXPECT_FALSE(Run("7\n"));
}

TEST_F(BootstrapRun, FlagsAnswerWhatTheConsoleWouldBeAsked) {
  test_support::RedisServer redis;
  HttpStub dash({.body = R"({"Status":"OK","Message":"gone",
      "organisations":[{"id":"o1","owner_name":"A"},{"id":"o2","owner_name":"B"}]})"});
  WriteConf(dash.port(), redis.port());

  // Without an answer at hand, the end of input names the flags that give one.
  auto st = Run("");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("--create-org, --reuse-org ID or --drop-org ID with "
                                    "--confirm-drop"),
            std::string::npos)
      << st.error().message;
  // The flag names the organisation but does not confirm, so the run reaches the confirmation and
  // fails at the end of input.
  b_.DropOrg = "o2";
  st = Run("");
  ASSERT_FALSE(st);  // a drop still asks for its confirmation
  // Two runs with two requests each, the check and the list: neither sent a DELETE.
  EXPECT_EQ(dash.Requests().size(), 4u);

  b_.ConfirmDrop = true;
  st = Run("");
  ASSERT_TRUE(st) << st.error().message << "\n" << out_.str();
  auto reqs = dash.Requests();
  // The confirmed run adds three to the earlier four: check, list and DELETE. No user creation
  // follows a drop.
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_EQ(reqs[6].method + " " + reqs[6].target, "DELETE /admin/organisations/o2");
  EXPECT_TRUE(out_.str().ends_with("If you are sure to drop, enter drop-org:\n"
                                   "drop-org (--confirm-drop)\nOrganisation is dropped: o2\n"))
      << out_.str();
}

// Goes through the failures in the order the command checks for them, so each part needs only the
// steps before it to work.
TEST_F(BootstrapRun, FailuresEndTheCommandWithTheirTexts) {
  test_support::RedisServer redis;
  HttpStub dash({.status = 403, .body = R"({"Status":"Error","Message":"Not authorised"})"});
  int no_redis = test_support::FreeLoopbackPort();
  int no_dashboard = test_support::FreeLoopbackPort();

  WriteConf(no_dashboard, redis.port());
  auto st = Run("");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "dashboard not running in the address: http://localhost:" +
                                    std::to_string(no_dashboard));

  WriteConf(dash.port(), no_redis);
  st = Run("");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "redis not running in the address: 127.0.0.1:" + std::to_string(no_redis));

  WriteConf(dash.port(), redis.port());
  // Set after WriteConf, which would otherwise overwrite it with the succeeding ping.
  b_.mongo_ping = [](std::string_view) -> Status { return Fail("refused"); };
  st = Run("");
  ASSERT_FALSE(st);
  // The ping's own text, "refused", does not appear; the command reports the store's address
  // instead.
  EXPECT_EQ(st.error().message, "mongo not running in the address: embedded:" + dir_.path());

  WriteConf(dash.port(), redis.port());
  // WriteConf has restored the working ping, so the run gets past the service checks and stops at
  // the two conflicting flags.
  b_.CreateOrg = true;
  b_.DropOrg = "o1";
  st = Run("");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "create-org, reuse-org and drop-org flags cannot be set together, please choose one "
            "of them");

  b_.CreateOrg = false;
  b_.DropOrg.clear();
  // Earlier runs have already left requests in the stub, so only the difference is compared.
  size_t before = dash.Requests().size();
  st = Run("");
  ASSERT_FALSE(st);
  // The 403 does not stop the reachability check, which accepts any answer; the text comes from
  // the JSON of the refused list.
  EXPECT_EQ(st.error().message, "Not authorised");
  EXPECT_EQ(dash.Requests().size(), before + 2);  // nothing created after the refused list

  dash.SetResponse({.body = R"({"Status":"OK","organisations":[{"id":"o1","owner_name":"A"}]})"});
  // The id is not in the list, so the run fails on it before any menu, not on the missing input.
  b_.ReuseOrg = "o9";
  st = Run("");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "there is no such organisation ID: o9");
}

TEST_F(BootstrapRun, EmptyStoreCreatesTheDefaultOrganisationWithoutAsking) {
  test_support::RedisServer redis;
  // The canned answer serves the list (no organisations) and the creation (Meta the id); the
  // user creation then finds no Meta object and ends the command with its message.
  HttpStub dash({.body = R"({"Status":"OK","Message":"created","Meta":"o7"})"});
  WriteConf(dash.port(), redis.port());
  // Empty input shows that no question is asked: one would have ended the run with the
  // end-of-input error instead.
  auto st = Run("");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "created");
  auto reqs = dash.Requests();
  // Check, list, organisation and user; the password reset is missing because the user answer had
  // no usable "Meta".
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].target, "/admin/organisations");
  // Compared as text and not as parsed JSON, so the order of the members is checked too.
  EXPECT_EQ(
      reqs[2].body,
      R"({"owner_name":"Default Org.","owner_slug":"default","cname_enabled":true,"cname":""})");
  EXPECT_EQ(record::ParseJsonOrThrow(reqs[3].body)["org_id"], "o7");
  std::string out = out_.str();
  EXPECT_NE(out.find("No organisation is found.\n\nCreating New Organisation\nORG DATA: "
                     R"({"Status":"OK","Message":"created","Meta":"o7"})"
                     "\nORG ID: o7\n\nAdding New User\n"),
            std::string::npos)
      << out;
}

TEST(BootstrapProgram, WithoutADashboardEndsWithStatusOneAndTheErrorLine) {
  test_support::TempDir dir;
  int port = test_support::FreeLoopbackPort();
  // The port is enough, since the dashboard is the first service checked and the run ends there.
  std::ofstream(dir.path() + "/orv.conf") << "{\"listen_port\": " << port << "}";
  auto run = test::RunProgram(ORV_PROGRAM, {"bootstrap", "--conf", dir.path() + "/orv.conf"},
                              {{"ORV_LOGLEVEL", ""}}, dir.path());
  EXPECT_EQ(run.status, 1);
  // Progress lines belong on standard output and the error on standard error, so each is looked
  // for in its own stream.
  EXPECT_NE(run.out.find("Loading configuration from " + dir.path() + "/orv.conf\n\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("orv-analytics: error: dashboard not running in the address: "
                         "http://localhost:" +
                         std::to_string(port)),
            std::string::npos)
      << run.err;
}

TEST(BootstrapProgram, WithoutATerminalTakesItsAnswersFromTheEnvironment) {
  test_support::TempDir dir;
  test_support::RedisServer redis;
  HttpStub dash({.body = R"({"Status":"OK","Message":"gone",
      "organisations":[{"id":"o1","owner_name":"A"}]})"});
  std::ofstream(dir.path() + "/orv.conf")
      << "{\"listen_port\": " << dash.port()
      << ", \"redis_host\": \"127.0.0.1\", \"redis_port\": " << redis.port()
      << ", \"mongo_url\": \"embedded:" << dir.path() << "\"}";
  const std::vector<std::string> args = {"bootstrap", "--conf", dir.path() + "/orv.conf"};

  // Without flags or variables the program reaches the menu, meets the end of its input and must
  // end with status 1 instead of waiting.
  auto asked = test::RunProgram(ORV_PROGRAM, args, {{"ORV_LOGLEVEL", ""}}, dir.path());
  EXPECT_EQ(asked.status, 1);
  EXPECT_NE(asked.err.find("no more input: bootstrap cancelled; give the answer with a flag"),
            std::string::npos)
      << asked.err;

  // The same arguments as before; only the two variables differ, one naming the organisation and
  // one confirming its drop.
  auto answered = test::RunProgram(
      ORV_PROGRAM, args,
      {{"ORV_LOGLEVEL", ""}, {"ORV_BOOTSTRAP_DROP_ORG", "o1"}, {"ORV_BOOTSTRAP_CONFIRM_DROP", "1"}},
      dir.path());
  EXPECT_EQ(answered.status, 0) << answered.err;
  EXPECT_TRUE(answered.out.ends_with("Organisation is dropped: o1\n")) << answered.out;
  auto reqs = dash.Requests();
  ASSERT_FALSE(reqs.empty());
  // The stub holds the requests of both runs. The DELETE must be the very last, since a drop ends
  // the command.
  EXPECT_EQ(reqs.back().method + " " + reqs.back().target, "DELETE /admin/organisations/o1");
}

}  // namespace
}  // namespace orv::cli
