/*
 * Drives request contexts, their JSON envelopes and the content security policy directly, with no
 * server or route table involved. The envelope cases give each answer its own exchange, let a
 * context write into it, then compare status, headers and exact body bytes. Two pieces of
 * process-wide state are touched: the event fixture installs a recorder around its cases, and the
 * audit case edits the global configuration and puts the defaults back at its end.
 */
#include "dashboard/web/context.hpp"

#include <gtest/gtest.h>

#include "config/global.hpp"
#include "dashboard/web/headers_middleware.hpp"

namespace orv::dashboard::web {
namespace {

// One request with its response and the exchange joining them. Members are constructed in
// declaration order, so the exchange must stay last, after the two objects it is built from.
// Contexts keep a pointer to the exchange, so a Call has to outlive them.
struct Call {
  http::Request request;
  http::Response response;
  router::Exchange exchange{request, response};
};

class Events : public ::testing::Test {
 protected:
  // The recorder captures this fixture, so TearDown has to remove it; otherwise a later error
  // answer would call into a destroyed object.
  void SetUp() override {
    SetEventRecorder([this](std::string_view job, std::string_view event) {
      // Both arguments are views, so they are copied into one "job/event" string that outlives the
      // callback.
      events_.push_back(std::string(job) + "/" + std::string(event));
    });
  }
  void TearDown() override { SetEventRecorder(nullptr); }
  std::vector<std::string> events_;
};

TEST_F(Events, ErrorEnvelopeCarriesStatusTypeAndEvent) {
  Call c;
  Context ctx(c.exchange);
  // A content type set beforehand must be replaced, not joined by a second one: Values lists every
  // entry of that name, so a leftover "text/html" would fail the comparison.
  c.response.Header().Set("Content-Type", "text/html");
  ctx.HandleError("Not authorised", 401);
  EXPECT_EQ(c.response.Status(), 401);
  EXPECT_EQ(c.response.Body(), R"({"Status":"Error","Message":"Not authorised","Meta":null})");
  EXPECT_EQ(c.response.SentHeaders().Values("Content-Type"),
            std::vector<std::string_view>{"application/json"});
  EXPECT_EQ(events_, std::vector<std::string>{"DashSystemAPIError/401"});

  Call ok_status;
  Context(ok_status.exchange).HandleError("odd", 200);
  EXPECT_EQ(events_.size(), 1u);  // an error written with 200 records nothing
}

TEST_F(Events, SuccessEnvelopes) {
  Call a;
  Context(a.exchange).HandleOK("Data updated");
  EXPECT_EQ(a.response.Status(), 200);
  EXPECT_EQ(a.response.Body(), R"({"Status":"OK","Message":"Data updated","Meta":null})");
  Call b;
  Context(b.exchange).HandleExtendedOK("API created", Json("5f0c<id>"));
  EXPECT_EQ(b.response.Body(),
            R"({"Status":"OK","Message":"API created","Meta":"5f0c\u003cid\u003e"})");
  EXPECT_TRUE(events_.empty());
}

// A text given as the meta is answered as its Json would be, byte for byte.
TEST_F(Events, TextMetaIsWrittenAsItsJson) {
  // The inputs cover the empty text, plain text, characters that need escaping, and raw bytes: a
  // control byte, 0x7f, a valid two-byte UTF-8 character and a lone lead byte at the end.
  for (const std::string text :
       {"", "a@example.com", "quote \" and \\ <b>&\n", "\x01\x7f\xc3\xa9\xc3"}) {
    Call as_text;
    // An exact match for the std::string overload; wrapping the text in Json below selects the
    // other one, so the two bodies come from different paths.
    Context(as_text.exchange).HandleExtendedOK("OK", text);
    Call as_json;
    Context(as_json.exchange).HandleExtendedOK("OK", Json(text));
    EXPECT_EQ(as_text.response.Status(), 200);
    EXPECT_EQ(as_text.response.Body(), as_json.response.Body()) << text;
    EXPECT_EQ(as_text.response.Header().Get("Content-Type"),
              as_json.response.Header().Get("Content-Type"));
  }
  EXPECT_TRUE(events_.empty());
}

// The envelope written directly is the ApiError record's own JSON form, whatever it holds.
TEST(Context, ApiErrorEnvelopeIsTheRecordsForm) {
  struct Case {
    std::string status, message;
    Json meta;
  };
  // The object lists "b" before "a", so the direct writer must also agree with the record's form
  // on key order.
  const Case cases[] = {
      {"OK", "", nullptr},
      {"Error", "quote \" backslash \\ newline \n tab \t <b>&", nullptr},
      {"OK", "bytes \x01\x1f\x7f and \xc3\xa9 and a broken \xc3", Json("a\"b")},
      {"OK", "numbers", Json(12.5)},
      {"OK", "object", Json{{"b", 1}, {"a", Json::array({true, nullptr, "x"})}}},
  };
  for (const auto& c : cases) {
    // Text already in the buffer has to survive, which shows that the envelope is appended and not
    // assigned.
    std::string direct = "kept before ";
    AppendApiError(direct, c.status, c.message, c.meta);
    EXPECT_EQ(direct, "kept before " + record::ToJson(ApiError{c.status, c.message, c.meta}))
        << c.message;
  }
}

TEST_F(Events, ValidationEnvelopeDropsTheRootMarker) {
  Call a;
  // The marker goes wherever it occurs, not just at the front: "x(root):y(root):" becomes "xy".
  // The blank after it stays, hence the leading space in " name is required".
  Context(a.exchange)
      .HandleValidationError("Invalid", 400, {"(root): name is required", "x(root):y(root):"});
  EXPECT_EQ(
      a.response.Body(),
      R"({"Status":"Error","Message":"Invalid","Meta":null,"Errors":[" name is required","xy"]})");
  Call b;
  // An empty list is written as null, not as [].
  Context(b.exchange).HandleValidationError("Invalid", 422, {});
  EXPECT_EQ(b.response.Body(),
            R"({"Status":"Error","Message":"Invalid","Meta":null,"Errors":null})");
  EXPECT_EQ(events_,
            (std::vector<std::string>{"SystemValidationError/400", "SystemValidationError/422"}));
}

TEST(Context, ContextsOfOneRequestShareTheSession) {
  Call c;
  APIContext api(c.exchange);
  // The session type belongs to the session store; any non-empty pointer shows the sharing.
  auto owner = std::make_shared<int>(7);
  // The aliasing constructor shares ownership of the int while pointing at the undefined session
  // type, so no complete type or deleter for it is needed. The pointer is only compared, never
  // dereferenced.
  api.Session = std::shared_ptr<UserSession>(owner, reinterpret_cast<UserSession*>(owner.get()));
  Context plain(c.exchange);
  EXPECT_EQ(plain.Session, api.Session);
  PortalContext portal(c.exchange);
  portal.OrgId = "org1";
  // A second context on the same exchange reads the value back, so it lives in the request's
  // shared state and not in the context that set it.
  EXPECT_EQ(PortalContext(c.exchange).OrgId, "org1");
  EXPECT_EQ(portal.Session, api.Session);
}

TEST(Context, OrganisationCheck) {
  int lookups = 0;
  auto find = [&](std::string_view id) {
    ++lookups;
    return id == "known";
  };
  Call a;
  Context ctx(a.exchange);
  // An empty id passes before the lookup is made, so the counter stays at 0.
  EXPECT_TRUE(CheckOrgExists(ctx, "", find));
  EXPECT_EQ(lookups, 0);
  EXPECT_TRUE(CheckOrgExists(ctx, "known", find));
  // A passing check must leave the response untouched, since the caller goes on to write its own
  // answer.
  EXPECT_FALSE(a.response.Written());
  EXPECT_FALSE(CheckOrgExists(ctx, "nope", find));
  EXPECT_EQ(a.response.Status(), 400);
  EXPECT_EQ(a.response.Body(),
            R"({"Status":"Error","Message":"User object validation failed, there is no org )"
            R"(with given org ID: nope","Meta":null})");
}

TEST(Context, ActionNamesAreSetOnlyWhenAuditing) {
  auto run = [](bool enabled, std::string path) {
    // Has to come before ActionHandler is called, because the handler's form is settled when it is
    // built and not when it runs.
    config::SetGlobal([&](config::Config& c) {
      c.Audit.Enabled = enabled;
      c.Security.AuditLogPath = path;
    });
    // Tells a handler that never ran ("unset") from one that ran and found no action name (empty).
    std::string seen = "unset";
    auto h = ActionHandler([&](APIContext& ctx) { seen = std::string(ctx.Value("audit_action")); },
                           "List APIs");
    Call c;
    APIContext ctx(c.exchange);
    h(ctx);
    return seen;
  };
  EXPECT_EQ(run(false, ""), "");
  EXPECT_EQ(run(true, ""), "List APIs");
  EXPECT_EQ(run(false, "/tmp/audit.log"), "List APIs");
  // The configuration is shared by the whole process, so later cases would otherwise still see the
  // audit log path.
  config::SetGlobal([](config::Config& c) { c = config::Config(); });
}

TEST(PlainText, ErrorAnswer) {
  http::Response res;
  PlainTextError(res, "CSRF Failure", 400);
  EXPECT_EQ(res.Status(), 400);
  EXPECT_EQ(res.Body(), "CSRF Failure\n");
  EXPECT_EQ(res.SentHeaders().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.SentHeaders().Get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(ContentSecurityPolicy, DirectivesCarryTheSourcesAndTheNoticePort) {
  config::Config conf;
  conf.NotificationsListenPort = 5000;
  // Port 3000 is dropped and the notice port 5000 takes its place. With no allowed sources each
  // directive still ends in a blank, and the script directive shows two because its own text ends
  // in one.
  EXPECT_EQ(ContentSecurityPolicy(conf, "dash.test:3000"),
            "default-src 'self' ;style-src 'self' 'unsafe-inline' ;"
            "script-src 'self' 'unsafe-inline'  ;"
            "connect-src 'self' dash.test:5000 ws://dash.test:5000 ;"
            "img-src 'self' data: ;frame-src 'self' data: ;worker-src 'self' data: ");
  conf.UseSentry = true;
  conf.Security.AllowedContentSources = "cdn.test";
  std::string p = ContentSecurityPolicy(conf, "dash.test");
  EXPECT_NE(p.find("script-src 'self' 'unsafe-inline' browser.sentry-cdn.com cdn.test;"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("connect-src 'self' dash.test:5000 ws://dash.test:5000 cdn.test;"),
            std::string::npos)
      << p;
}

}  // namespace
}  // namespace orv::dashboard::web
