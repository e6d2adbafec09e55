// The form reading of the portal's key-request pages and the portal root of a request.
#include "dashboard/portal/api/portal_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/global.hpp"
#include "dashboard/portal/templates.hpp"
#include "platform/http/message/multipart.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::dashboard::portal::api {
namespace {

// Builds the request by hand, with no server involved. The query is written to both raw_query and
// target, so the two agree whichever one is read.
http::Request Post(std::string content_type, std::string body, std::string query = {}) {
  http::Request r;
  r.method = "POST";
  r.path = "/org/member/policies/request";
  r.raw_query = std::move(query);
  r.target = r.path + (r.raw_query.empty() ? "" : "?" + r.raw_query);
  r.headers.Set("Content-Type", content_type);
  r.body = std::move(body);
  return r;
}

// The boundary is fixed as "b", so the caller's Content-Type must say boundary=b. An empty
// file_field leaves the file part out.
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& parts,
                      const std::string& file_field = {}, const std::string& file = {}) {
  std::string body;
  for (const auto& [name, value] : parts) {
    body += "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  if (!file_field.empty()) {
    body += "--b\r\nContent-Disposition: form-data; name=\"" + file_field +
            "\"; filename=\"c.pem\"\r\nContent-Type: application/x-pem-file\r\n\r\n" + file +
            "\r\n";
  }
  return body + "--b--\r\n";
}

TEST(PortalForm, ReadsUrlEncodedAndMultipartBodiesWithTheQueryAfterThem) {
  // "%5B%5D" decodes to "[]", so both the body and the query fill the field "apply_policies[]".
  auto plain = ReadForm(Post("application/x-www-form-urlencoded",
                             "apply_policies%5B%5D=a&apply_policies%5B%5D=b&jwt_secret=s",
                             "apply_policies%5B%5D=q&policy_id=p"));
  ASSERT_TRUE(plain);
  // ReadForm appends the query's values to the body's, giving a, b, then q. First would therefore
  // return "a": the body wins where both name a field.
  EXPECT_EQ(plain->All("apply_policies[]"), (std::vector<std::string>{"a", "b", "q"}));
  EXPECT_EQ(plain->First("jwt_secret"), "s");
  EXPECT_EQ(plain->First("policy_id"), "p");
  // An unknown field is no error: First gives an empty string and All an empty list.
  EXPECT_EQ(plain->First("missing"), "");
  EXPECT_TRUE(plain->All("missing").empty());

  // A certificate may come as a text field or as an uploaded file.
  auto multi = ReadForm(Post("multipart/form-data; boundary=b",
                             Multipart({{"csrf_token", "t"}}, "certificate", "PEM")));
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->First("csrf_token"), "t");
  // An uploaded file's content is stored under its field name like a text value, so First reads it
  // the same way.
  EXPECT_EQ(multi->First("certificate"), "PEM");
}

TEST(PortalForm, RefusesMalformedAndOversizedMultipartBodies) {
  // This part has neither a header block nor a closing delimiter. Only the failure is checked, not
  // its message.
  auto malformed = ReadForm(Post("multipart/form-data; boundary=b", "--b\r\nnot a part"));
  ASSERT_FALSE(malformed);
  // The value alone is one byte over the limit, so the body is too large however little the part
  // headers add.
  auto big = ReadForm(Post("multipart/form-data; boundary=b",
                           Multipart({{"certificate", std::string(http::kMultipartMemoryLimit + 1, 'A')}})));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, http::kMultipartTooLarge);
}

TEST(PortalRoot, OrganisationSegmentBasePathAndCloud) {
  struct Case {
    bool org_param;
    std::string base_path;
    bool cloud;
    std::string root;
  };
  // The "/" base path must give "/X/", not "/X//", because GetPortalRoot adds the closing slash
  // itself. With cloud on, "/portal" gives "/portal/" even though the route has an "OrgId".
  const Case cases[] = {
      {true, "", false, "/X/"},          {true, "/portal", false, "/X/portal/"},
      {true, "/", false, "/X/"},         {true, "/portal", true, "/portal/"},
      {false, "", false, "/"},           {false, "/portal", false, "/portal/"},
  };
  for (const auto& c : cases) {
    // The configuration is global, so each case sets both fields and inherits nothing from the
    // case before.
    config::SetGlobal([&](config::Config& conf) {
      conf.HostConfig.PortalRootPath = c.base_path;
      conf.UI.Cloud = c.cloud;
    });
    http::Request r;
    if (c.org_param) r.params.push_back({"OrgId", "X"});
    EXPECT_EQ(GetPortalRoot(r), c.root) << c.base_path << " " << c.cloud << " " << c.org_param;
  }
  // Puts the defaults back, so later tests in the same process don't run with the last case's base
  // path.
  config::SetGlobal([](config::Config& conf) { conf = config::Config{}; });
}

// Pages rendered one after another on one thread: the shared values each request names show
// (a new value as soon as it is given, the same value without a new copy), and no value of
// one request shows on the next.
TEST(PortalPageData, EachPageShowsItsOwnValuesAndItsSharedOnes) {
  test_support::TempDir home;
  const auto portal = std::filesystem::path(home.path()) / "portal";
  // The directories must exist first, since opening an ofstream doesn't create them.
  std::filesystem::create_directories(portal / "templates");
  std::filesystem::create_directories(portal / "email_templates");
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the templates are loaded. Shared always gets its brackets and Plain only when set, so
  // "[][two]" means no shared value and a plain "two".
  std::ofstream(portal / "templates" / "probe.html")
      << R"({{define "probe"}}[{{.Shared}}]{{if .Plain}}[{{.Plain}}]{{end}}{{end}})";
  // The e-mail templates are loaded alongside; one of each kind is enough.
  std::ofstream(portal / "email_templates" / "mail.html") << R"({{define "main"}}{{end}})";
  std::ofstream(portal / "email_templates" / "mail.txt") << "text";
  auto loaded = SetupPortalTemplates(home.path());
  ASSERT_TRUE(loaded) << loaded.error().message;

  // Request, response and context are new on each call, so a value that carries over can only come
  // from the page data RenderPortalPage keeps per thread.
  auto render = [](const std::function<void(PortalContext&)>& set) {
    http::Request request;
    http::Response response;
    platform::router::Exchange exchange{request, response};
    PortalContext ctx(exchange);
    set(ctx);
    RenderPortalPage(ctx, "probe");
    return std::string(response.Body());
  };
  // Kept copies are matched by pointer, not by content, so the steps hand over these same two
  // objects again and again.
  auto a = std::make_shared<const Json>("A");
  auto b = std::make_shared<const Json>("B");
  struct Step {
    const char* what;
    std::function<void(PortalContext&)> set;
    std::string page;
  };
  // The order matters, as each step starts from what the one before left on the thread. Going from
  // a to b, for example, the pointers differ, so the copy of "A" is dropped and "B" copied. In the
  // "own" step SetData removes the shared entry, so its copy goes too and only the request's value
  // is left to show.
  const Step steps[] = {
      {"shared and plain", [&](auto& ctx) { SetSharedData(ctx, "Shared", a); SetData(ctx, "Plain", "one"); }, "[A][one]"},
      {"the plain value is gone", [&](auto& ctx) { SetSharedData(ctx, "Shared", a); }, "[A]"},
      {"another shared value", [&](auto& ctx) { SetSharedData(ctx, "Shared", b); }, "[B]"},
      {"a plain value set after a shared one wins",
       [&](auto& ctx) { SetSharedData(ctx, "Shared", b); SetData(ctx, "Shared", "own"); }, "[own]"},
      {"a shared value set after a plain one wins",
       [&](auto& ctx) { SetData(ctx, "Shared", "own"); SetSharedData(ctx, "Shared", b); }, "[B]"},
      {"a plain value set twice shows the second",
       [&](auto& ctx) { SetData(ctx, "Plain", "one"); SetData(ctx, "Plain", "two"); }, "[][two]"},
      {"the first shared value again", [&](auto& ctx) { SetSharedData(ctx, "Shared", a); }, "[A]"},
      {"no shared value", [&](auto& ctx) { SetData(ctx, "Plain", "two"); }, "[][two]"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(render(step.set), step.page);
  }
}

}  // namespace
}  // namespace orv::dashboard::portal::api
