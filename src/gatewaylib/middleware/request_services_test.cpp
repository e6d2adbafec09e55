/*
 * Checks where a request's key is taken from when several places offer one, and what fields a
 * request's log entry carries. The key test is a table whose rows each build a fresh definition
 * and request, so no row depends on another. The log test derives two entries from one base and
 * compares whole field maps, so an unexpected field fails it just as a missing one does.
 */
#include "gatewaylib/middleware/request_services.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"

namespace orv::gatewaylib::middleware {
namespace {

TEST(GetAuthToken, CookieOverQueryOverHeader) {
  struct Case {
    const char* name;
    const char* auth_type;
    apidef::AuthConfig conf;
    bool in_auth_configs;
    std::string header;
    std::string query;
    std::string cookie;
    std::string want;
  } cases[] = {
      {"header only", "authToken", {}, false, "h", "Authorization=q", "Authorization=c", "h"},
      {"param", "authToken", {.UseParam = true}, false, "h", "Authorization=q", "", "q"},
      {"empty param keeps header",
       "authToken",
       {.UseParam = true},
       false,
       "h",
       "Authorization=",
       "",
       "h"},
      {"param names are exact",
       "authToken",
       {.UseParam = true},
       false,
       "h",
       "authorization=q",
       "",
       "h"},
      {"cookie wins",
       "authToken",
       {.UseParam = true, .UseCookie = true},
       false,
       "h",
       "Authorization=q",
       "Authorization=c",
       "c"},
      {"named param and header",
       "authToken",
       {.ParamName = "k", .AuthHeaderName = "X-Key"},
       false,
       "hx",
       "k=q",
       "",
       "q"},
      {"basic without its own settings reads the header only",
       "basic",
       {.UseParam = true, .UseCookie = true},
       false,
       "h",
       "Authorization=q",
       "Authorization=c",
       "h"},
      {"basic with its own settings",
       "basic",
       {.UseCookie = true},
       true,
       "h",
       "",
       "Authorization=c",
       "c"},
  };
  for (const auto& c : cases) {
    apidef::APIDefinition definition;
    if (c.in_auth_configs) {
      // The row's settings go either under its auth type or into the definition's single auth
      // section. The two "basic" rows turn on this: in the first the section's cookie and query
      // settings do not apply to "basic", so the header's "h" is expected.
      definition.AuthConfigs[c.auth_type] = c.conf;
    } else {
      definition.Auth = c.conf;
    }
    platform::http::Request request;
    // This is both the header the key is sent in and the name expected in the returned settings,
    // so a row without AuthHeaderName also checks that "Authorization" is filled in.
    std::string header = c.conf.AuthHeaderName.empty() ? "Authorization" : c.conf.AuthHeaderName;
    request.headers.Add(header, c.header);
    request.raw_query = c.query;
    if (!c.cookie.empty()) request.headers.Add("Cookie", c.cookie);
    auto [key, used] = GetAuthToken(definition, c.auth_type, request);
    EXPECT_EQ(key, c.want) << c.name;
    EXPECT_EQ(used.AuthHeaderName, header) << c.name;
  }
}

TEST(RequestLogEntry, FieldsAndMaskedKey) {
  platform::http::Request request;
  request.path = "/api/x";
  auto base = log::Get().WithField("mw", "Auth");
  // Gathered into an ordered map so that the comparison does not depend on the order in which the
  // entry keeps its fields.
  auto fields = [](const log::Entry& e) {
    return std::map<std::string, std::string>(e.fields().begin(), e.fields().end());
  };
  auto entry = RequestLogEntry(base, request, "10.0.0.1", "0123456789");
  EXPECT_EQ(fields(entry),
            (std::map<std::string, std::string>{
                {"mw", "Auth"}, {"path", "/api/x"}, {"origin", "10.0.0.1"}, {"key", "****6789"}}));
  // An empty key leaves the "key" field out altogether, and the extra "origin" takes the place of
  // the address passed in.
  auto without_key = RequestLogEntry(base, request, "10.0.0.1", "", {{"origin", "elsewhere"}});
  EXPECT_EQ(fields(without_key), (std::map<std::string, std::string>{
                                     {"mw", "Auth"}, {"path", "/api/x"}, {"origin", "elsewhere"}}));
  EXPECT_EQ(base.fields().size(), 1u);  // the given entry is not changed
}

}  // namespace
}  // namespace orv::gatewaylib::middleware
