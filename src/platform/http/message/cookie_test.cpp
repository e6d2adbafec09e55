/*
 * Checks cookies in both directions, as Set-Cookie values built for an answer and as values read
 * from a request's Cookie fields, and then the text fields of multipart form bodies. Requests are
 * built by hand, so no connection is involved. The reading cases run FirstCookie, Request::Cookie
 * and Request::CookieValues on the same request, which keeps the three in agreement.
 */
#include "platform/http/message/cookie.hpp"

#include <gtest/gtest.h>

#include "platform/http/message/multipart.hpp"

namespace orv::platform::http {
namespace {

TEST(Cookie, SetCookieAttributes) {
  // The value holds '+', '/' and '=', which pass the filter and need no quotes. The same cookie is
  // then changed step by step, showing that attribute order does not depend on the order of
  // assignment.
  Cookie c{.name = "csrf_token", .value = "abc+/=", .max_age = 31536000, .http_only = true};
  EXPECT_EQ(SetCookieValue(c), "csrf_token=abc+/=; Max-Age=31536000; HttpOnly");
  c.secure = true;
  c.path = "/";
  c.max_age = -1;
  EXPECT_EQ(SetCookieValue(c), "csrf_token=abc+/=; Path=/; Max-Age=0; HttpOnly; Secure");
  c.expires = std::chrono::system_clock::from_time_t(784111777);
  // Zero removes the Max-Age left from the step before, so Expires stands alone.
  c.max_age = 0;
  EXPECT_EQ(SetCookieValue(c),
            "csrf_token=abc+/=; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT; HttpOnly; Secure");
}

TEST(Cookie, UnsafeValueBytesAreDroppedAndBadNamesRefused) {
  // The semicolon, CR and LF are dropped one by one and the rest is joined: x, y, z.
  EXPECT_EQ(SetCookieValue({.name = "a", .value = "x;y\r\nz"}), "a=xyz");
  EXPECT_EQ(SetCookieValue({.name = "a", .value = "x y"}), "a=\"x y\"");
  // A blank in a value only leads to quotes, but in a name it refuses the whole cookie.
  EXPECT_EQ(SetCookieValue({.name = "a b", .value = "x"}), "");
  Response r;
  SetCookie(r, {.name = "", .value = "x"});
  EXPECT_FALSE(r.Header().Has("Set-Cookie"));
}

// The cookies a request sends: the first value by view and by copy, and every value in order.
TEST(Cookie, ReadFromTheRequestsCookieFields) {
  struct Case {
    std::vector<std::string> fields;
    std::optional<std::string> first;
    std::vector<std::string> all;
  };
  // Names match whole and by case, so neither "B=1" nor "bb=2" is a "b", and a bare "b" without
  // '=' is no cookie. "b=" is one with an empty value, distinct from nullopt.
  const Case cases[] = {
      {{"a=1; b=2"}, "2", {"2"}},      {{"a=1", "b=2; b=3"}, "2", {"2", "3"}},
      {{"b=\"x y\""}, "x y", {"x y"}}, {{"b="}, "", {""}},
      {{"  b=4  ;c=5"}, "4", {"4"}},   {{"B=1; bb=2; b"}, std::nullopt, {}},
      {{}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Request r;
    for (const auto& f : c.fields) r.headers.Add("Cookie", f);
    const auto view = FirstCookie(r, "b");
    // Copied into a string only to compare it with the wanted value; the view itself points into
    // r's headers.
    EXPECT_EQ(view ? std::optional<std::string>(*view) : std::nullopt, c.first)
        << ::testing::PrintToString(c.fields);
    EXPECT_EQ(r.Cookie("b"), c.first) << ::testing::PrintToString(c.fields);
    EXPECT_EQ(r.CookieValues("b"), c.all) << ::testing::PrintToString(c.fields);
  }
}

TEST(Multipart, TextFieldsInBodyOrder) {
  Request req;
  req.method = "POST";
  req.headers.Set("Content-Type", "multipart/form-data; boundary=XyZ");
  req.body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\ntok\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nfile body\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\nsecond\r\n--XyZ--\r\n";
  // The part "doc" carries a filename, so it counts as a file and is left out, while both
  // csrf_token values are kept in body order.
  auto values = MultipartFormValues(req);
  ASSERT_TRUE(values);
  EXPECT_EQ((*values)["csrf_token"], (std::vector<std::string>{"tok", "second"}));
  EXPECT_FALSE(values->contains("doc"));
}

TEST(Multipart, RefusesOtherTypesAndTruncatedBodies) {
  Request req;
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = "a=1";
  EXPECT_EQ(MultipartFormValues(req), std::nullopt);
  req.headers.Set("Content-Type", "multipart/form-data; boundary=B");
  // The closing "--B--" is absent, so the whole body is refused rather than returning the part
  // read so far.
  req.body = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end";
  EXPECT_EQ(MultipartFormValues(req), std::nullopt);
}

}  // namespace
}  // namespace orv::platform::http
