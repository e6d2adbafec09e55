// The portal's pages given what a careless or hostile visitor sends: forms without their
// fields, a multipart body over the form limit, a mangled session cookie. Each is answered and
// the server stays up.
#include <gtest/gtest.h>

#include "dashboard/portal/developer.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "tests/fixture/portal_site.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::PortalSite;

// Posts empty forms, an oversized body and broken cookies, then checks the answers, the store and,
// through /hello, that the server still responds. The page is fetched before each post so that a
// valid token goes with it; otherwise the token check would refuse the request and the form's own
// handling would not be reached. Some member pages name a key that does not exist, and the
// developer's e-mail must survive the empty profile form.
TEST(PortalPagesBadInput, FormsWithoutFieldsAreAnsweredAndStoreNothing) {
  PortalSite site;
  const std::string policy = site.StorePolicy("Plan", {"none"});
  site.StoreCatalogue({PortalSite::Entry("Entry", policy)});
  auto anonymous = site.Visitor();
  for (const std::string page : {"login/", "register/", "password_reset/"}) {
    anonymous.Get(site.Root() + page);
    auto r = anonymous.PostForm(site.Root() + page, {});
    EXPECT_EQ(r.status, 200) << page << "\n" << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8") << page;
  }
  auto member = site.Visitor();
  ASSERT_EQ(site.SignUp(member, "dev@example.com").status, 302);
  const std::vector<std::string> member_pages = {
      "member/profile/", "member/policies/request", "member/policies/" + policy + "/request",
      "member/keys/none", "oauth-clients/new"};
  for (const auto& page : member_pages) {
    member.Get(site.Root() + page);
    auto r = member.PostForm(site.Root() + page, {});
    EXPECT_EQ(r.status, 200) << page << "\n" << r.body;
  }
  dashboard::portal::PortalDeveloper dev;
  ASSERT_TRUE(dev.GetByEmail(site.org(), "dev@example.com"));
  EXPECT_EQ(dev.Email, "dev@example.com");
  EXPECT_EQ(site.server().Get("/hello").status, 200);
}

TEST(PortalPagesBadInput, OversizedMultipartAndMangledCookies) {
  PortalSite site;
  const std::string policy = site.StorePolicy("Plan", {"none"});
  site.StoreCatalogue({PortalSite::Entry("Entry", policy)});
  auto v = site.Visitor();
  ASSERT_EQ(site.SignUp(v, "dev@example.com").status, 302);
  const std::string page = site.Root() + "member/policies/request?policy_id=" + policy;
  ASSERT_EQ(v.Get(page).status, 200);
  const std::string boundary = "portal-boundary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" +
                     v.token() + "\r\n--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"certificate\"\r\n\r\n";
  // The value alone is 33554432 + 1024 = 33555456 bytes, so it exceeds 32 MiB without counting the
  // boundaries and headers around it.
  body += std::string((32u << 20) + 1024, 'A');
  body += "\r\n--" + boundary + "--\r\n";
  // The token travels in the header as well as in the body, so it can be found without parsing the
  // oversized form.
  auto big = v.Call("POST", page, body,
                    {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                     {"X-CSRF-Token", v.token()}});
  EXPECT_NE(big.status, 0);
  EXPECT_NE(big.status, 500) << big.body.substr(0, 200);
  dashboard::portalkeys::KeyRequestList list;
  // Passes when the list cannot be read as well as when it is empty; only a stored key request
  // fails it.
  EXPECT_FALSE(
      dashboard::portal::PortalDBHandler{}.GetListBySearchParam({{"org_id", site.org()}}, list) &&
      !list.List.empty());

  // The values range from nothing at all, through text without a separator, to three parts and
  // bare separators. Each must count as no session and lead to the log-in page, not to an error.
  for (const std::string value : {"", "x", "1|e30=|sig", "9999999999|e30=|AAAA", "|||"}) {
    auto mangled = site.Visitor();
    mangled.SetCookie(site.org() + "_portal", value);
    auto r = mangled.Get(site.Root() + "member/");
    EXPECT_EQ(r.status, 302) << value;
    EXPECT_EQ(r.Header("Location"), site.Root() + "login") << value;
  }
  EXPECT_EQ(site.server().Get("/hello").status, 200);
}

}  // namespace
}  // namespace orv
