/*
 * Covers the pure parts of the response cache: how a key is composed, how an entry is stored and
 * read back, and how If-None-Match is compared. The key tests need an API and an exchange made by
 * the test support code; the others call the functions on plain values. No cache store is
 * involved.
 */
#include <gtest/gtest.h>

#include "gatewaylib/middleware/cache/cache_entry.hpp"
#include "gatewaylib/middleware/cache/cache_key.hpp"
#include "gatewaylib/middleware/cache/entity_tags.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/base64/base64.hpp"
#include "lib/secure/secure.hpp"
#include "tests/support/gatewaylib/step_run.hpp"

namespace orv::gatewaylib::middleware::cache {
namespace {

using namespace test_support;

TEST(CacheKey, PartsOfTheKey) {
  auto api = ApiWith({{"advance_cache_config",
                       {{{"path", "/put"}, {"method", "PUT"}, {"cache_key_regex", "id=\\d+"}}}}},
                     Json::object(), {{"cache_options", {{"cache_by_headers", {"X-A", "X-B"}}}}});
  // Makes a key from the same three calls, with a new context each time. A token is attached
  // through a session, which is where CacheKeyName finds it; without one the address is used. The
  // regex is passed in directly, so the path rule configured above plays no part in the result.
  auto key = [&](platform::http::Request request, const std::string& token,
                 const std::string& regex) {
    ctx::RequestContext context;
    if (!token.empty()) {
      auto session = std::make_shared<user::SessionState>();
      EXPECT_TRUE(context.SetSession(session, token, false));
    }
    platform::http::Response response;
    Exchange x{request, response, context, *api};
    auto made = CreateCheckSum(x, CacheKeyName(x), regex,
                               getCacheKeyFromHeaders(request, api->spec->def()));
    // A failed call gives an empty key, and two of those would compare equal; this check makes
    // such a case fail.
    EXPECT_TRUE(made);
    return made.value_or("");
  };
  platform::http::Headers ab;
  // Added in reverse, to show that the configured order, X-A before X-B, decides the text.
  ab.Add("X-B", "2");
  ab.Add("X-A", "1");
  EXPECT_EQ(getCacheKeyFromHeaders(MakeRequest("GET", "/path", ab), api->spec->def()),
            "X-A-1X-B-2");
  EXPECT_EQ(key(MakeRequest("GET", "/path", ab), "", ""),
            "a10.0.0.7" + secure::Md5Hex("GET-/path-X-A-1X-B-2"));
  // The caller: the key token, else the address.
  auto other_address = MakeRequest("GET", "/p");
  // Method, target and headers match the other request, so the digests agree and the difference
  // must come from the caller part.
  other_address.remote_addr = "10.0.0.8:1";
  EXPECT_NE(key(MakeRequest("GET", "/p"), "", ""), key(other_address, "", ""));
  EXPECT_NE(key(MakeRequest("GET", "/p"), "tok1", ""), key(MakeRequest("GET", "/p"), "tok2", ""));
  EXPECT_TRUE(key(MakeRequest("GET", "/p"), "tok1", "").starts_with("atok1"));
  // Bodies count for POST, PUT and PATCH only; with a regex, only its match.
  EXPECT_NE(key(MakeRequest("POST", "/p", {}, "a"), "", ""),
            key(MakeRequest("POST", "/p", {}, "b"), "", ""));
  EXPECT_EQ(key(MakeRequest("GET", "/p", {}, "a"), "", ""),
            key(MakeRequest("GET", "/p", {}, "b"), "", ""));
  // The text around the match differs, but both bodies hash "id=5".
  EXPECT_EQ(key(MakeRequest("PUT", "/p", {}, "x id=5 y"), "", "id=\\d+"),
            key(MakeRequest("PUT", "/p", {}, "z id=5"), "", "id=\\d+"));
  // Neither body matches, so neither adds a digest and the keys are equal although the bodies are
  // not.
  EXPECT_EQ(key(MakeRequest("PUT", "/p", {}, "none here"), "", "id=\\d+"),
            key(MakeRequest("PUT", "/p", {}, "nor here"), "", "id=\\d+"));
  EXPECT_NE(key(MakeRequest("PUT", "/p", {}, "id=5"), "", "id=\\d+"),
            key(MakeRequest("PUT", "/p", {}, "id=6"), "", "id=\\d+"));
}

TEST(CacheEntry, DecodesOrRefusesStoredValues) {
  const std::string wire = AnswerWire(201, {}, "hi");
  EXPECT_EQ(wire, "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nhi");
  platform::http::Headers framed;
  // Deliberately unlike the three-byte body below: an ordinary answer must say 3, while one to
  // HEAD must keep 1024.
  framed.Add("Content-Length", "1024");
  framed.Add("Transfer-Encoding", "chunked");
  EXPECT_EQ(AnswerWire(200, framed, "abc"), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(AnswerWire(200, framed, "", true), "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n");
  struct Case {
    std::string name, value;
    bool decodes;
    std::string wire, expiry;
  } cases[] = {
      {"two parts", EncodeEntry(wire, "123"), true, wire, "123"},
      {"no bar: no expiry", "plain", true, "plain", ""},
      {"three parts", "a|b|c", false, "", ""},
      {"not base64", "not base64!|123", false, "", ""},
  };
  for (const auto& c : cases) {
    auto decoded = decodePayload(c.value);
    // Stops the test on a mismatch; a refused value that was expected to be refused has no parts
    // to compare and is skipped next.
    ASSERT_EQ(decoded.has_value(), c.decodes) << c.name;
    if (!decoded) continue;
    EXPECT_EQ(decoded->wire, c.wire) << c.name;
    EXPECT_EQ(decoded->expiry, c.expiry) << c.name;
  }
  EXPECT_EQ(decodePayload("a|b|c").error().message, "Decoding failed, array length wrong");
  // A minute ahead still holds and a second behind has expired. The empty text and "soon" are not
  // numbers, so they count as 0 and are expired as well.
  EXPECT_FALSE(isTimeStampExpired(getTimeTTL(60)));
  EXPECT_TRUE(isTimeStampExpired(getTimeTTL(-1)));
  EXPECT_TRUE(isTimeStampExpired(""));
  EXPECT_TRUE(isTimeStampExpired("soon"));
}

// A weak mark on either side is ignored, but the rest must match as a whole tag: "abcd", "xabc"
// and "abcx" do not hit "abc". The comma inside "a,b" belongs to the tag, so it matches itself and
// not "b". An empty header or an empty tag never hits.
TEST(EntityTags, IfNoneMatchComparesTagByTag) {
  struct Case {
    std::string if_none_match, etag;
    bool hit;
  } cases[] = {
      {R"("abc")", R"("abc")", true},
      {R"("x", "abc")", R"("abc")", true},
      {R"(W/"abc")", R"("abc")", true},
      {R"("abc")", R"(W/"abc")", true},
      {"*", R"("abc")", true},
      {R"("abcd")", R"("abc")", false},
      {R"("xabc", "abcx")", R"("abc")", false},
      {R"("a,b")", R"("b")", false},
      {R"("a,b")", R"("a,b")", true},
      {"", R"("abc")", false},
      {R"("abc")", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoneMatchHits(c.if_none_match, c.etag), c.hit) << c.if_none_match << " / " << c.etag;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::cache
