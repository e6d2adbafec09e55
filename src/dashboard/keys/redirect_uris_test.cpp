/*
 * Feeds tables of addresses to the two public functions and compares their answers, including the
 * exact message and kind of the plain check's errors.
 */
#include "dashboard/keys/redirect_uris.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::dashboard::keys {
namespace {

// Covers a scheme in capitals, private-use schemes with and without a host part, and blank or
// trailing lines between web addresses.
TEST(RedirectUris, KeepWebAndNativeAddresses) {
  for (std::string uris : {"http://app.test/cb", "HTTPS://app.test:8443/cb?x=1",
                           "com.example.app:/oauth2redirect", "com.example.app://cb",
                           "http://a.test\nhttps://b.test/", "http://a.test\n\nhttp://b.test\n"}) {
    EXPECT_TRUE(CheckRedirectUris(uris)) << uris;
  }
}

TEST(RedirectUris, RefuseAddressesThatRunScriptReadFilesOrSplitHeaders) {
  const std::string not_allowed =
      "Invalid redirect_uri: each address must use http, https or the private-use scheme of a "
      "native application";
  const std::string control = "Invalid redirect_uri: an address may not hold control characters";
  // "app.:/cb" has a period, but only at the end of its scheme. In the CR LF row the line is cut
  // at the LF, so the CR stays in the first address and is reported. The explicit length 16 keeps
  // the zero byte and the "x" behind it, since a plain literal would end at that byte.
  const struct {
    std::string uris;
    std::string message;
  } cases[] = {
      {"javascript:alert(1)", not_allowed},
      {"JavaScript:alert(1)", not_allowed},
      {"data:text/html,<script>alert(1)</script>", not_allowed},
      {"file:///etc/passwd", not_allowed},
      {"vbscript:msgbox(1)", not_allowed},
      {"http://a.test\njavascript:alert(1)", not_allowed},
      {"http:/no-host", not_allowed},
      {"https://", not_allowed},
      {"/relative/path", not_allowed},
      {"app.:/cb", not_allowed},
      {"http://a.test/\rSet-Cookie: x=1", control},
      {"http://a.test/cb\r\nhttp://b.test", control},
      {std::string("http://a.test/\0x", 16), control},
      {"\n\n", "Invalid redirect_uri: no address given"},
  };
  for (const auto& c : cases) {
    auto checked = CheckRedirectUris(c.uris);
    ASSERT_FALSE(checked) << c.uris;
    EXPECT_EQ(checked.error().message, c.message) << c.uris;
    EXPECT_EQ(checked.error().kind, ErrorKind::kInvalidArgument) << c.uris;
  }
}

// In the comma row the second piece starts with a space, so no scheme can be read from it and the
// address is refused. The row with the CR shows that pieces after a separator are checked as well.
TEST(RedirectUris, ForTheGatewayEveryAddressIsCheckedWhereverItEndsAndJoined) {
  const struct {
    std::string uris;
    std::string separator;
    std::string joined;  // empty: refused
  } cases[] = {
      {"http://a.test\nhttps://b.test/cb", ";", "http://a.test;https://b.test/cb"},
      {"http://a.test;https://b.test/cb", ";", "http://a.test;https://b.test/cb"},
      {"http://a.test\n\nhttp://b.test\n", "", "http://a.test\nhttp://b.test"},
      {"http://a.test;javascript:alert(1)", ";", ""},
      {"http://a.test, file:///etc/passwd", ",", ""},
      {"http://a.test;https://b.test/\r", ";", ""},
      {";;", ";", ""},
  };
  for (const auto& c : cases) {
    auto joined = RedirectUrisForGateway(c.uris, c.separator);
    // An empty string can mark a refusal because a successful result holds at least one address.
    if (c.joined.empty()) {
      EXPECT_FALSE(joined) << c.uris;
    } else {
      ASSERT_TRUE(joined) << c.uris << ": " << joined.error().message;
      EXPECT_EQ(*joined, c.joined) << c.uris;
    }
  }
}

}  // namespace
}  // namespace orv::dashboard::keys
