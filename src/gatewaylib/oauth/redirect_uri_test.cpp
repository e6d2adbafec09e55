/*
 * Checks redirect validation through tables of rows, each holding a redirect and the error
 * expected, with an empty error meaning that it is allowed. One table covers matching rules and
 * list handling, another how hosts are read, and a mismatch is told from malformed input by the
 * error's kind. The last test drives the OAuth response type through an error state and a redirect
 * body.
 */
#include "gatewaylib/oauth/redirect_uri.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/oauth/response.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// The scheme may differ in letter case but the host may not, a query is ignored, and a path must
// continue at a slash: "/cb/x" passes under "/cb" where "/cbx" does not. The list with a doubled
// separator shows a blank entry ending the scan before the entry that would match.
TEST(RedirectUri, ValidationTable) {
  struct Case {
    std::string list, redirect, separator;
    std::string error;  // empty: allowed
  };
  // Rows holding just this prefix leave the rest of the message unchecked; one row spells it out
  // in full to cover the naming of the whole list.
  const std::string kNoMatch = "urls don't validate: ";
  for (const Case& c : std::vector<Case>{
           {"https://a.example/cb", "https://a.example/cb", "", ""},
           {"https://a.example/cb", "HTTPS://a.example/cb/x?y=1", "", ""},
           {"https://a.example/cb/", "https://a.example/cb/x", "", ""},
           {"https://a.example", "https://a.example/anything", "", ""},
           {"https://a.example/cb", "https://a.example/cbx", "", kNoMatch},
           {"https://a.example/cb", "https://a.example/cb/../x", "", kNoMatch},
           {"https://a.example/cb", "https://a.example/cb/%2E%2E/x", "", kNoMatch},
           {"https://a.example/cb", "https://a.example/cb%2fx", "", kNoMatch},
           {"https://a.example/cb", "https://A.example/cb", "", kNoMatch},
           {"https://a.example/cb", "http://a.example/cb", "", kNoMatch},
           {"https://a.example/cb", "https://a.example/cb#f", "", "url must not include fragment."},
           {"", "https://a.example/cb", "", "urls cannot be blank."},
           {"https://a.example/one;https://b.example/two", "https://b.example/two/deeper", ";", ""},
           {"https://a.example/one;https://b.example/two", "https://b.example/other", ";",
            kNoMatch + "https://a.example/one;https://b.example/two / https://b.example/other\n"},
           {"https://a.example/one;;https://b.example/two", "https://b.example/two", ";",
            "urls cannot be blank."},
       }) {
    auto result = ValidateUriList(c.list, c.redirect, c.separator);
    if (c.error.empty()) {
      // The streamed text is evaluated only on failure, so error() is not read from a success.
      EXPECT_TRUE(result) << c.list << " " << c.redirect << " " << result.error().message;
      continue;
    }
    // Stops the test on an unexpected success, since the lines below read the error.
    ASSERT_FALSE(result) << c.list << " " << c.redirect;
    if (c.error.starts_with(kNoMatch)) {
      EXPECT_TRUE(IsUriValidationError(result.error())) << c.redirect;
      EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.error) << c.redirect;
      EXPECT_FALSE(IsUriValidationError(result.error()));
    }
  }
  EXPECT_EQ(FirstUri("https://a/1;https://b/2", ";"), "https://a/1");
}

// Hosts as a browser reads them: a backslash ends a web URL's authority (so the host of
// "http://evil.example\@client.example/cb" is evil.example) and stands for "/" in its path;
// control characters and an encoded "@" in the authority are refused outright.
TEST(RedirectUri, TheHostIsTheOneABrowserWouldCall) {
  const std::string registered = "http://client.example/cb";
  const std::string kNoMatch = "urls don't validate: ";
  const std::string kEncodedAt = "url must not hold an encoded \"@\" in its authority.";
  // The row built with a length of 25 holds the 24 visible characters and the zero byte; without
  // the length the text would end before that byte and be allowed.
  struct Case {
    std::string redirect;
    std::string error;  // empty: allowed
  } cases[] = {
      {"http://evil.example\\@client.example/cb", kNoMatch},
      {"http:\\\\evil.example\\@client.example/cb", kNoMatch},
      {"http:/\\evil.example/@client.example/cb", kNoMatch},
      {"http://client.example\\@evil.example/cb", kNoMatch},
      {"http://client.example/cb\\..\\..\\admin", kNoMatch},
      {"http://evil.example%40client.example/cb", kEncodedAt},
      {"http://evil%40x@client.example/cb", kEncodedAt},
      {"http://client.exa\tmple/cb", "url must not hold control characters."},
      {"http://client.example/cb\r\nX: y", "url must not hold control characters."},
      {std::string("http://client.example/cb\0", 25), "url must not hold control characters."},
      {"http://user@client.example/cb", ""},
      {"http://client.example/cb\\sub", ""},
      {"http://client.example/cb/sub", ""},
  };
  for (const auto& c : cases) {
    // The empty separator makes the registered text a single entry.
    auto result = ValidateUriList(registered, c.redirect, "");
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.redirect << " " << result.error().message;
    } else if (c.error == kNoMatch) {
      ASSERT_FALSE(result) << c.redirect;
      EXPECT_TRUE(IsUriValidationError(result.error())) << c.redirect;
    } else {
      ASSERT_FALSE(result) << c.redirect;
      EXPECT_EQ(result.error().message, c.error) << c.redirect;
    }
  }
  // A registered URI is read the same way: it names the host a browser would call.
  EXPECT_FALSE(ValidateUriList("http://evil.example\\@client.example/cb", registered, ""));
  // With no separator the semicolon is ordinary text.
  EXPECT_EQ(FirstUri("https://a/1;https://b/2", ""), "https://a/1;https://b/2");
}

TEST(OAuthResponse, ErrorsAndBodies) {
  Response response(200);
  // The empty description leads to the default one for the error code, checked below.
  response.SetErrorState("invalid_scope", {}, "st");
  EXPECT_TRUE(response.IsError);
  EXPECT_EQ(response.StatusText, "");  // an error status of 200 shows no text
  EXPECT_EQ(response.Output["error_description"],
            "The requested scope is invalid, unknown, or malformed.");
  // A code without a text of its own comes back as its own description.
  EXPECT_EQ(DefaultErrorDescription("made_up"), "made_up");
  EXPECT_FALSE(response.GetRedirectUrl());

  Response redirect(403);
  // The old code in the query is replaced by the one in Output, while "keep" survives.
  redirect.SetRedirect("https://a.example/cb?keep=1&code=old");
  redirect.Output["code"] = "x<y>&z";
  redirect.Output["state"] = "";
  redirect.Output["expires_in"] = 3600;
  // Sorted keys, no HTML escaping, an empty state dropped, the redirect carrying the rest.
  EXPECT_EQ(OutputBody(redirect),
            R"({"code":"x<y>&z","expires_in":3600,"redirect_to":)"
            R"("https://a.example/cb?code=x%3Cy%3E%26z&expires_in=3600&keep=1"})"
            "\n");
}

}  // namespace
}  // namespace orv::gatewaylib::oauth
