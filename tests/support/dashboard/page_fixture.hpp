#pragma once
// Tests of the dashboard's own pages: the handlers called directly on a real Redis (sessions,
// counters, claims), the embedded store and the shipped page templates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dashboard/access/last_login.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/web/context.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/http/message/url.hpp"
#include "platform/router/router.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::pages::testing {

namespace router = platform::router;
namespace http = platform::http;
using web::Context;
using web::HandlerOf;

using Form = std::vector<std::pair<std::string, std::string>>;

// One answer of a page handler.
struct Page {
  int status = 0;
  std::string location;
  std::string body;
  std::string session;  // the "authorisation" cookie's value, empty when none was set
};

// A request and its answer, for calling a page handler directly.
struct Exchange {
  http::Request request;
  http::Response response;
  router::Exchange exchange{request, response};
};

// The value a script line "var NAME = ...;" of a page gives, read back as JSON.
inline record::Json ScriptVar(const std::string& page, const std::string& name) {
  std::string head = "var " + name + " = ";
  auto at = page.find(head);
  if (at == std::string::npos) return record::Json("<missing>");
  at += head.size();
  std::string literal = page.substr(at, page.find(";\n", at) - at);
  if (literal.starts_with("JSON.parse(")) literal = literal.substr(11, literal.size() - 12);
  return record::ParseJsonOrDiscarded(literal);
}

class PageTest : public users::testing::RedisStoreTest {
 protected:
  static void SetUpTestSuite() {
    RedisStoreTest::SetUpTestSuite();
    auto pages = LoadPageTemplates(false, "");
    ASSERT_TRUE(pages) << pages.error().message;
    SetPageTemplates(std::move(*pages));
  }

  void SetUp() override {
    RedisStoreTest::SetUp();
    Set([](config::Config&) {});
  }

  // A sign-in records its time on a background task: it must land in this test's store, not
  // after the store's folder is gone (where it would make the folder again) or in the next
  // test's.
  void TearDown() override {
    access::WaitForLastLoginRecords();
    RedisStoreTest::TearDown();
  }

  // Applies `edit` after the Redis and home directory settings of the fixture.
  static void Set(const std::function<void(config::Config&)>& edit) {
    ConfigureWithRedis([&](config::Config& c) {
      c.HomeDir = ORV_HOME_DIR;  // the shipped home
      edit(c);
    });
  }

  static std::string NewOrg(std::string name) {
    users::OrganisationDocument org;
    org.OwnerName = std::move(name);
    org.OwnerSlug = "slug";
    auto id = org.Add();
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : "";
  }

  static users::User NewUser(std::string email, std::string org, std::string password,
                             config::UserPermissionObject rights = {}) {
    users::User user;
    user.EmailAddress = std::move(email);
    user.OrgID = std::move(org);
    user.Password = std::move(password);
    user.Active = true;
    user.Rights = std::move(rights);
    auto st = user.Add();
    EXPECT_TRUE(st) << st.error().message;
    return user;
  }

  // Runs `handler` on a request for `target` (with the form posted when `method` is POST).
  static Page Serve(const HandlerOf<Context>& handler, std::string method, std::string target,
                    const Form& form = {}, std::string cookie = {}) {
    http::Request request;
    http::Response response;
    request.method = std::move(method);
    request.target = target;
    http::SplitTarget(target, request.path, request.raw_query);
    request.remote_addr = "10.1.2.3:5555";
    if (!cookie.empty()) request.headers.Set("Cookie", cookie);
    if (!form.empty()) {
      request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
      for (const auto& [k, v] : form) {
        if (!request.body.empty()) request.body += "&";
        request.body += k + "=" + percent::QueryEscape(v);
      }
    }
    router::Exchange exchange(request, response);
    Context ctx(exchange);
    handler(ctx);

    Page page;
    page.status = response.Status();
    page.location = std::string(response.SentHeaders().Get("Location"));
    page.body = response.Body();
    for (auto set : response.SentHeaders().Values("Set-Cookie")) {
      if (set.starts_with("authorisation=")) {
        page.session = std::string(set.substr(14, set.find(';') - 14));
      }
    }
    return page;
  }

  static bool Has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  }
};

}  // namespace orv::dashboard::pages::testing
