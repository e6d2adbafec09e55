/*
 * Tests the token lookup directly, and the admin, form and API middleware through a small
 * in-process router. The fixture mounts three sub-routers, each with its own middleware ahead of
 * one shared handler that echoes the CSRF token. A body starting with "handler:" therefore proves
 * that a request got through, and its remainder is the token to send back. The passing browser
 * request is built that way: a GET supplies the cookie and the token for the POST.
 */
#include <gtest/gtest.h>

#include "config/global.hpp"
#include "dashboard/access/admin_auth.hpp"
#include "dashboard/access/auth_token.hpp"
#include "dashboard/access/csrf_middleware.hpp"
#include "dashboard/web/user_session.hpp"
#include "platform/csrf/csrf.hpp"

namespace orv::dashboard::access {

using web::UserSession;

namespace router = platform::router;
namespace http = platform::http;
using web::AdminContext;
using web::APIContext;
using web::Context;
using web::Handle;
using web::Use;

namespace {

TEST(AuthToken, SourcesInOrder) {
  struct Case {
    const char* name;
    const char* header;
    const char* query;
    const char* cookie;
    const char* want;
  };
  // The header outranks the query, and the query outranks the cookie. A header that is present
  // ends the search even when nothing is left of it: "Bearer " loses its prefix, yields "", and
  // neither "q" nor "c" is used. The prefix is matched by case, so "bearer tok1" comes back whole.
  const Case cases[] = {
      {"bearer header", "Bearer tok1", "q", "c", "tok1"},
      {"lower-case bearer is the whole value", "bearer tok1", "", "", "bearer tok1"},
      {"plain header", "tok2", "", "", "tok2"},
      {"header of only the prefix decides", "Bearer ", "q", "c", ""},
      {"query without header", "", "q1", "c", "q1"},
      {"cookie last", "", "", "c1", "c1"},
      {"nothing", "", "", "", ""},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = "GET";
    // An empty column leaves its source out of the request instead of sending it empty.
    if (*c.header) r.headers.Set("Authorization", c.header);
    if (*c.query) r.raw_query = std::string("authorization=") + c.query;
    // The cookie is spelled with an "s", unlike the header and the query parameter, and stands
    // second so that the lookup has to go past another cookie.
    if (*c.cookie) r.headers.Set("Cookie", std::string("x=1; authorisation=") + c.cookie);
    EXPECT_EQ(GetAuthToken(r), c.want) << c.name;
  }
  http::Request form;
  form.method = "POST";
  form.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  form.body = "authorization=f1";
  EXPECT_EQ(GetAuthToken(form), "f1");
}

// Owns its body as a string because the response it is taken from is local to Serve.
struct ServedAnswer {
  int status;
  std::string body;
  http::Headers headers;
};

class AccessMiddleware : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set again before each test, since AdminSecret clears the secret in the global configuration.
    config::SetGlobal([](config::Config& c) {
      c.AdminSecret = "s3cret";
      c.HostConfig.SecureCookies = true;
    });
    auto ok = [](Context& ctx) {
      ctx.Response().Write("handler:" + platform::csrf::Token(ctx.Request()));
    };
    auto& admin = root_.Sub("/admin");
    admin.Use(Use<AdminContext>(AdminAuthRequired));
    admin.Handle("POST", "/orgs", Handle<Context>(ok));
    auto& forms = root_.Sub("/forms");
    forms.Use(Use<Context>(CSRFMiddleware));
    forms.Handle("GET", "/login", Handle<Context>(ok));
    forms.Handle("POST", "/login", Handle<Context>(ok));
    auto& api = root_.Sub("/api");
    // Stands in for the authentication step: the caller is this user.
    api.Use(Use<APIContext>([this](APIContext& ctx, const router::Next& next) {
      // Copies user_ on each request, so a test that changes user_ between two calls changes the
      // caller of the second.
      ctx.Session = std::make_shared<UserSession>(UserSession{user_});
      next();
    }));
    // Follows the session step because the access-key exemption is judged by the user in
    // ctx.Session.
    api.Use(Use<APIContext>(CSRFAPIMiddleware));
    api.Handle("POST", "/apis", Handle<Context>(ok));
    api.Handle("GET", "/apis", Handle<Context>(ok));
  }

  ServedAnswer Serve(http::Request r) {
    r.target = r.path;
    http::Response res;
    root_.Serve(r, res);
    // A response that nothing was written to is reported as 200.
    return {res.Written() ? res.Status() : 200, std::string(res.Body()), res.SentHeaders()};
  }

  static http::Request Make(std::string method, std::string path) {
    http::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    return r;
  }

  router::Router root_;
  users::User user_ = [] {
    users::User u;
    u.AccessKey = "0123456789abcdef0123456789abcdef";
    return u;
  }();
};

TEST_F(AccessMiddleware, AdminSecret) {
  auto none = Serve(Make("POST", "/admin/orgs"));
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, R"({"Status":"Error","Message":"Authorization header empty","Meta":null})");
  // One character short, one too many, and the right length in another case: neither a prefix nor
  // a case-blind match may pass.
  for (const char* wrong : {"s3cre", "s3cret!", "S3cret"}) {
    auto r = Make("POST", "/admin/orgs");
    r.headers.Set("admin-auth", wrong);
    auto a = Serve(r);
    EXPECT_EQ(a.status, 401) << wrong;
    EXPECT_EQ(a.body, R"({"Status":"Error","Message":"Not authorised","Meta":null})");
  }
  auto r = Make("POST", "/admin/orgs");
  r.headers.Set("admin-auth", "s3cret");
  EXPECT_EQ(Serve(r).status, 200);
  // An empty configured secret admits nobody.
  config::SetGlobal([](config::Config& c) { c.AdminSecret.clear(); });
  // Header and secret are now both empty and thus equal, yet the request already ends at the
  // empty-header test, before any comparison.
  r.headers.Set("admin-auth", "");
  EXPECT_EQ(Serve(r).status, 401);
}

TEST_F(AccessMiddleware, FormsNeedTheCsrfToken) {
  auto page = Serve(Make("GET", "/forms/login"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.size(), std::string("handler:").size() + 88);  // the token reached it
  std::string set_cookie(page.headers.Get("Set-Cookie"));
  EXPECT_TRUE(set_cookie.starts_with("csrf_token=")) << set_cookie;
  // Max-Age counts seconds: 365 days of 86400 make 31536000. Secure is expected because SetUp
  // turns SecureCookies on.
  EXPECT_NE(set_cookie.find("; Max-Age=31536000; HttpOnly; Secure"), std::string::npos);
  // One cookie for the whole site, whatever folder the form's page is in.
  EXPECT_NE(set_cookie.find("; Path=/;"), std::string::npos) << set_cookie;

  auto refused = Serve(Make("POST", "/forms/login"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "CSRF Failure\n");
  EXPECT_EQ(refused.headers.Get("Content-Type"), "text/plain; charset=utf-8");
}

// Both callers get the same user from the session step, so only the Authorization value decides
// whether the CSRF check applies.
TEST_F(AccessMiddleware, AccessKeyCallersSkipTheCsrfCheck) {
  auto with_key = Make("POST", "/api/apis");
  with_key.headers.Set("Authorization", user_.AccessKey);
  EXPECT_EQ(Serve(with_key).status, 200);

  auto with_session = Make("POST", "/api/apis");
  with_session.headers.Set("Authorization", "5f0c3d52-64d5-4a51-9bb5-8d2e4b1a1c11");
  auto refused = Serve(with_session);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "CSRF Failure\n");

  // A browser session passes with its token pair.
  auto page = Make("GET", "/api/apis");
  page.headers.Set("Authorization", "5f0c3d52-64d5-4a51-9bb5-8d2e4b1a1c11");
  auto loaded = Serve(page);
  std::string cookie(loaded.headers.Get("Set-Cookie"));
  // Keeps only the "csrf_token=..." pair, as a browser does; the attributes after the first
  // semicolon are not sent back.
  with_session.headers.Set("Cookie", cookie.substr(0, cookie.find(';')));
  with_session.headers.Set("X-CSRF-Token", loaded.body.substr(std::string("handler:").size()));
  EXPECT_EQ(Serve(with_session).status, 200);

  // A user without access key (revoked) never matches an empty token.
  user_.AccessKey.clear();
  // No Authorization header, so token and access key are both empty; their equality must not count
  // as calling by key.
  auto empty = Make("POST", "/api/apis");
  EXPECT_EQ(Serve(empty).status, 400);
}

}  // namespace
}  // namespace orv::dashboard::access
