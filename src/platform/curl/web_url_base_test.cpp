/*
 * Holds CheckWebUrlOnBase to the answer of CheckWebUrl, so that scanning only the part after a
 * known base never shows in the result. Bases are crossed with rests, then each byte value is
 * tried after a usable base, and last comes a URL that leaves its base.
 */
#include "platform/curl/web_url_base.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/curl/http_client.hpp"

namespace orv::platform::curl {
namespace {

// Whatever the base and the rest, the answer is the whole URL's CheckWebUrl, message and all.
void ExpectSameAsWholeParse(const std::string& base, const std::string& url) {
  auto on_base = CheckWebUrlOnBase(base, url);
  auto whole = CheckWebUrl(url);
  // Guards the read of on_base.error() below, which needs a failed result. A failed ASSERT leaves
  // just this helper, so the callers' loops go on.
  ASSERT_EQ(on_base.has_value(), whole.has_value());
  if (!whole) {
    EXPECT_EQ(on_base.error().message, whole.error().message);
  }
}

TEST(WebUrlBase, AnswersAsTheWholeUrlsParse) {
  const std::vector<std::string> bases = {
      "http://127.0.0.1:8080/orv/",   "HTTPS://gw.example.com:443/orv/",
      "http://gw:1?orv/",             "http://[::1]:8080/orv/",
      "http://gw.example.com:8080",   "ftp://gw.example.com:21/orv/",
      "http://:8080/orv/",            "gw.example.com:8080/orv/",
      "http://gw example:8080/orv/",  "http://gw\x01:8080/orv/",
      "",
  };
  // The length of 8 keeps the bytes from the NUL on, and 9000 bytes exceed the 8000 that are
  // scanned.
  const std::vector<std::string> rests = {
      "",
      "keys/abc?api_id=a1&hashed=true",
      "keys/%2F..%2Fx?org_id=%E2%82%AC",
      "keys/../../etc#frag?x",
      "keys/a b",
      "keys/\t",
      "keys/\x7f",
      "keys/caf\xC3\xA9/\xFF",
      "keys/[x]{y}|\\^`\"<>",
      "@evil.example.com/",
      ":99/x",
      std::string("keys/a\0b", 8),
      std::string(9000, 'k'),
  };
  // The base stays the same through the inner loop, so later rests also test the answer remembered
  // for it.
  for (const auto& base : bases) {
    for (const auto& rest : rests) {
      SCOPED_TRACE("base \"" + base + "\", rest \"" + rest.substr(0, 40) + "\"");
      ExpectSameAsWholeParse(base, base + rest);
    }
  }
}

TEST(WebUrlBase, EveryByteAfterTheBaseAnswersAsTheWholeParse) {
  const std::string base = "http://127.0.0.1:8080/orv/";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    ExpectSameAsWholeParse(base, base + "k" + static_cast<char>(b) + "x");
  }
}

TEST(WebUrlBase, UrlNotStartingWithTheBaseIsParsedWhole) {
  // The base is usable, but the URL goes elsewhere: its own scheme decides.
  const std::string base = "http://127.0.0.1:8080/orv/";
  ExpectSameAsWholeParse(base, base + "keys/x");  // the base is now the thread's last one
  ExpectSameAsWholeParse(base, "gopher://127.0.0.1:6379/_FLUSHALL");
  // Two equal answers could both be acceptances, so the refusal is checked by itself.
  EXPECT_FALSE(CheckWebUrlOnBase(base, "gopher://127.0.0.1:6379/_FLUSHALL"));
}

}  // namespace
}  // namespace orv::platform::curl
