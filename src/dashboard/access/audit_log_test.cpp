/*
 * Runs requests through AuditHandler and checks what ends up in a real log file. The fixture
 * builds a small router whose handlers stand for the cases of interest, such as a stored change, a
 * logout, a static file and a portal page, and keeps the log in a temporary directory. Tests call
 * Configure to reopen the log with other settings, Serve to send a request and Log to read the
 * file back. The audit state is global to the process, so TearDown switches it off again.
 */
#include "dashboard/access/audit_log.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "config/global.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/services/instrument.hpp"
#include "dashboard/web/headers_middleware.hpp"
#include "tests/support/dashboard/redis_config_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::dashboard::access {

namespace router = platform::router;
namespace http = platform::http;
using web::ActionHandler;
using web::APIContext;
using web::Context;
using web::DisableCacheMiddleware;
using web::Handle;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Secrets this test hands to the server; none may reach the log.
constexpr const char* kAccessKey = "feedfacefeedfacefeedfacefeedface";
constexpr const char* kPassword = "Sup3r-Secret-Pw";
constexpr const char* kAdminSecret = "admin-secret-value";
constexpr const char* kKeyId = "key-id-0123456789";
constexpr const char* kCsrf = "csrf-cookie-value";

class AuditLog : public services::testing::RedisConfigTest {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/audit.log";
    Configure([&](config::Config& c) {
      c.Audit.Enabled = true;
      c.Audit.Format = "text";
      c.Audit.Path = path_;
    });
    services::RedisConn.Connect();

    auto create_user = [](APIContext& ctx) {
      users::User u;
      u.EmailAddress = "new@example.com";
      u.AccessKey = kAccessKey;
      u.PWHistory = {"$2a$10$old"};
      // The cast is needed because the template deduces Old from a typed pointer; a plain nullptr
      // has no type to deduce from. Null stands for an absent old object, so the diff lists the
      // whole new user.
      PutAuditDiffToReqCtx(ctx, static_cast<const users::User*>(nullptr), &u);
      ctx.Response().WriteHeader(201);
    };
    auto update_nothing = [](APIContext& ctx) {
      users::User u;
      u.EmailAddress = "same@example.com";
      // The same object on both sides gives the diff {}, which
      // JsonFormWithEmptyAndMaskedDifferences expects in the entry.
      PutAuditDiffToReqCtx(ctx, &u, &u);
      ctx.HandleOK("User updated");
    };
    auto not_found = [](Context& ctx) {
      ctx.Response().WriteHeader(404);
      ctx.Response().Header().Set("X-Late", "1");
    };
    auto logout = [](Context& ctx) {
      // These names must match the constants in audit_log.cpp, which reads them when the token has
      // no session.
      ctx.SetValue("audit_user_email", "gone@example.com");
      ctx.SetValue("audit_org_id", "org-of-gone");
      ctx.Response().WriteHeader(302);
    };
    auto ok = [](Context& ctx) { ctx.Response().Write("ok"); };

    master_.Use([](router::Exchange& ex, const router::Next& next) {
      // Returns without calling next, so the answer never gets the no-cache header and is not
      // audited. This holds only while it is registered ahead of DisableCacheMiddleware.
      if (ex.request.path == "/app.js") {
        ex.response.Write("var a;");  // a static file: served before the no-cache layer
        return;
      }
      next();
    });
    master_.Use(DisableCacheMiddleware);
    master_.Handle("POST", "/api/users",
                   Handle<APIContext>(ActionHandler(create_user, "Create User")));
    master_.Handle("PUT", "/api/users/:userId",
                   Handle<APIContext>(ActionHandler(update_nothing, "Update User")));
    master_.Handle("GET", "/api/keys/:keyId", Handle<APIContext>(ActionHandler(ok, "Get Key")));
    master_.Handle("GET", "/missing", Handle<Context>(not_found));
    master_.Handle("GET", "/logout", Handle<Context>(logout));
    // This answer and the one for /register/ping do pass the no-cache layer; only their path
    // prefixes keep them out of the log.
    master_.Handle("GET", "/favicon.ico", Handle<Context>(ok));
    master_.Handle("POST", "/register/ping", Handle<Context>(ok));
    master_.Handle("GET", "/org7/portal/apis", Handle<Context>(ok));
  }

  void TearDown() override {
    // With no audit settings InitAuditLog drops the state, which closes the file before the
    // temporary directory goes away.
    Configure([](config::Config&) {});
  }

  void Configure(const std::function<void(config::Config&)>& edit) {
    ConfigureRedis([&](config::Config& c) {
      c.AdminSecret = kAdminSecret;
      edit(c);
    });
    // The audit settings are read only here, so an edit has no effect on the log until this call.
    // The file is opened for appending, so entries from before stay in it.
    InitAuditLog();
  }

  int Serve(http::Request r) {
    if (r.target.empty()) r.target = r.path;
    r.remote_addr = "192.0.2.10:5555";
    http::Response res;
    AuditHandler(master_)(r, res);
    return res.Written() ? res.Status() : 200;
  }
  static http::Request Make(std::string method, std::string path) {
    http::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    return r;
  }

  std::string Log() {
    // A missing file reads as an empty string, so a test that needs the difference must check for
    // the file.
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  test_support::TempDir dir_;
  std::string path_;
  router::Router master_;
};

TEST_F(AuditLog, TextEntryOfAChange) {
  ASSERT_TRUE(AuditLogOpen());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  EXPECT_EQ(Serve(Make("POST", "/api/users")), 201);
  std::string log = Log();
  EXPECT_THAT(log, ::testing::StartsWith("========\nREQUEST_ID: "));
  // The request carries no token and its path is no portal path, so User is empty.
  EXPECT_THAT(log, HasSubstr("\nIP: 192.0.2.10\nUser: \nAction: Create User\nMethod: POST\n"
                             "URL: /api/users\nStatus: 201\nDiff: {"));
  EXPECT_THAT(log, HasSubstr(R"("access_key":"<hidden>")"));
  EXPECT_THAT(log, HasSubstr(R"("email_address":"new@example.com")"));
  EXPECT_THAT(log, Not(HasSubstr(kAccessKey)));
  EXPECT_THAT(log, Not(HasSubstr("$2a$10$old")));
  // Three newlines come from the text form and one from WriteEntry.
  EXPECT_TRUE(log.ends_with("\n\n\n\n")) << log;
}

// Counts the events of one job, as the StatsD sink would send them.
class EventCounter : public instrument::Sink {
 public:
  void EmitEvent(std::string_view job, std::string_view event, instrument::KeyValues) override {
    std::lock_guard lock(mu_);
    if (job == kAuditJob && event == kAuditWriteFailedEvent) ++count_;
  }
  void EmitComplete(std::string_view, instrument::CompletionStatus, std::int64_t,
                    instrument::KeyValues) override {}
  void EmitEventErr(std::string_view, std::string_view, std::string_view,
                    instrument::KeyValues) override {}
  void EmitGauge(std::string_view, std::string_view, double, instrument::KeyValues) override {}
  void EmitTiming(std::string_view, std::string_view, std::int64_t,
                  instrument::KeyValues) override {}
  int count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  int count_ = 0;
};

TEST_F(AuditLog, AnEntryThatCannotBeWrittenIsLoggedAndCounted) {
  // Every write to this device fails with "no space left".
  Configure([](config::Config& c) {
    c.Audit.Enabled = true;
    c.Audit.Path = "/dev/full";
  });
  // The device opens normally and fails only on writing, so auditing counts as on.
  ASSERT_TRUE(AuditLogOpen());
  EventCounter counter;
  ASSERT_TRUE(services::Instrument().AddSink(&counter));
  test_support::LogCapture log;
  EXPECT_EQ(Serve(Make("POST", "/api/users")), 201);
  EXPECT_EQ(Serve(Make("POST", "/api/users")), 201);
  // The sink is registered by address, so it has to go before `counter` leaves the scope.
  services::Instrument().RemoveSink(&counter);
  // Both failures are counted, although the log line is limited to one a second.
  EXPECT_EQ(counter.count(), 2);
  EXPECT_THAT(log.Text(), HasSubstr("Could not write the audit log entry"));
  EXPECT_THAT(log.Text(), HasSubstr("no space left on device"));
}

TEST_F(AuditLog, WhatGetsNoEntry) {
  EXPECT_EQ(Serve(Make("GET", "/app.js")), 200);
  EXPECT_EQ(Serve(Make("GET", "/favicon.ico")), 200);
  EXPECT_EQ(Serve(Make("POST", "/register/ping")), 200);
  // The file exists from the moment it is opened, so empty here means that none of the three
  // requests wrote an entry.
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Serve(Make("GET", "/missing")), 404);
  EXPECT_THAT(Log(), HasSubstr("\nStatus: 404\n"));
}

TEST_F(AuditLog, JsonFormWithEmptyAndMaskedDifferences) {
  Configure([&](config::Config& c) {
    c.Audit.Enabled = true;
    c.Audit.Format = "json";
    c.Audit.Path = path_;
  });
  Serve(Make("PUT", "/api/users/5e9d9544a1dcd60001d0ed20"));
  Serve(Make("POST", "/api/users"));
  std::string log = Log();
  auto first_end = log.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  std::string first = log.substr(0, first_end);
  // The user id stays in the URL because userId is not a credential name, and the unchanged user
  // gives {} rather than null.
  EXPECT_THAT(first,
              HasSubstr(R"("action":"Update User","method":"PUT",)"
                        R"("url":"/api/users/5e9d9544a1dcd60001d0ed20","status":200,"diff":{}})"));
  EXPECT_THAT(first, Not(HasSubstr("request_dump")));
  EXPECT_THAT(log, HasSubstr(R"("access_key":"\u003chidden\u003e")"));
  EXPECT_EQ(log.substr(first_end, 2), "\n\n");  // each entry is followed by a blank line
}

TEST_F(AuditLog, CallerFromSessionOrLogoutValuesOrPortalPath) {
  users::User u;
  u.Id = record::ObjectId::New();
  u.EmailAddress = "ann@example.com";
  u.OrgID = "org-of-ann";
  u.AccessKey = kAccessKey;
  auto token = UserSessions.CreateDashboardSession(u);
  ASSERT_TRUE(token) << token.error().message;

  auto get = Make("GET", "/api/keys/" + std::string(kKeyId));
  get.headers.Set("Authorization", "Bearer " + *token);
  Serve(get);
  auto out = Make("GET", "/logout");
  // This token has no session, so the caller comes from the values the logout handler set.
  out.headers.Set("Cookie", "authorisation=ended-session");
  Serve(out);
  // No token at all: the organisation is taken from the path.
  Serve(Make("GET", "/org7/portal/apis"));
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("OrgID: org-of-ann\n"));
  EXPECT_THAT(log, HasSubstr("User: ann@example.com\nAction: Get Key\nMethod: GET\n"
                             "URL: /api/keys/<hidden>\n"));
  EXPECT_THAT(log, HasSubstr("OrgID: org-of-gone\n"));
  EXPECT_THAT(log, HasSubstr("User: gone@example.com\n"));
  EXPECT_THAT(log, HasSubstr("OrgID: org7\n"));
  EXPECT_THAT(log, Not(HasSubstr(*token)));
  EXPECT_THAT(log, Not(HasSubstr(kKeyId)));
}

TEST_F(AuditLog, DetailedRecordingMasksEveryCredential) {
  Configure([&](config::Config& c) {
    c.Audit.Enabled = true;
    c.Audit.Format = "text";
    c.Audit.Path = path_;
    c.Audit.DetailedRecording = true;
  });
  auto r = Make("POST", "/api/users");
  // Serve does not derive the query from the target, so the secret is put in both fields.
  r.target = "/api/users?authorization=" + std::string(kAccessKey);
  r.raw_query = "authorization=" + std::string(kAccessKey);
  r.headers.Set("Authorization", kAccessKey);
  r.headers.Set("admin-auth", kAdminSecret);
  r.headers.Set("Cookie", std::string("csrf_token=") + kCsrf);
  r.headers.Set("X-CSRF-Token", kCsrf);
  r.headers.Set("Content-Type", "application/json");
  r.body = std::string(R"({"email_address":"x@example.com","password":")") + kPassword +
           R"(","nested":{"client_secret":")" + kAdminSecret + R"("}})";
  Serve(r);
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("POST /api/users?authorization=<hidden> HTTP/1.1\r\n"));
  EXPECT_THAT(log, HasSubstr(R"("email_address":"x@example.com")"));
  EXPECT_THAT(log, HasSubstr("HTTP/1.1 201 Created\r\n"));
  // Between them, query, headers, cookie and body carried these values, and the handler's own diff
  // holds the access key too.
  for (const char* secret : {kAccessKey, kPassword, kAdminSecret, kCsrf}) {
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
  }
}

TEST_F(AuditLog, Configurations) {
  struct Case {
    const char* name;
    std::function<void(config::Config&)> edit;
    bool open;
  };
  const std::string path = path_;
  // Later steps pick cases by index: 0 is the unknown format and 2 the one with nothing set, so
  // keep those places when adding cases.
  const Case cases[] = {
      {"unknown format becomes text",
       [&](config::Config& c) {
         c.Audit = {true, "xml", path, false};
       },
       true},
      {"older setting", [&](config::Config& c) { c.Security.AuditLogPath = path; }, true},
      {"nothing set", [](config::Config&) {}, false},
      {"enabled without path", [](config::Config& c) { c.Audit.Enabled = true; }, false},
      {"unwritable path",
       [&](config::Config& c) {
         // O_CREAT makes the file but not the directories above it, so opening fails and auditing
         // is off.
         c.Audit = {true, "json", path + "/no/such/dir/x.log", false};
       },
       false},
  };
  for (const auto& c : cases) {
    Configure(c.edit);
    EXPECT_EQ(AuditLogOpen(), c.open) << c.name;
  }
  Configure(cases[0].edit);
  Serve(Make("POST", "/api/users"));
  EXPECT_THAT(Log(), ::testing::StartsWith("========\n"));
  // Off: handlers store nothing and nothing is written.
  std::filesystem::remove(path_);
  // The file was removed first, so its absence at the end shows that it was neither reopened nor
  // written.
  Configure(cases[2].edit);
  Serve(Make("POST", "/api/users"));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace orv::dashboard::access
