/*
 * Sends sessions through Encode or Save and reads them back through Decode or Get. Time comes from
 * a local variable that the store's clock reads, so a cookie is aged by changing that variable.
 * Refusals are provoked by altering a good cookie, its name, the key or the clock, and by
 * malformed text.
 */
#include "dashboard/portal/cookie_store.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::dashboard::portal {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Exactly kMinSigningKeySize long, so dropping one character gives a key that is just too short.
const std::string kKey = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 characters
const system_clock::time_point kIssued = system_clock::time_point(seconds(1'700'000'000));

// A store whose clock reads `*now`.
CookieStore StoreAt(const system_clock::time_point* now, std::string key = kKey,
                    seconds lifetime = kDefaultSessionLifetime) {
  // The clock keeps the pointer, not the time: the variable must outlive the store, and later
  // changes to it show at once.
  return CookieStore({.signing_key = std::move(key), .lifetime = lifetime}, [now] { return *now; });
}

// Builds the session alone; the signing happens in Encode.
PortalSession Signed(std::string developer) {
  PortalSession session;
  session.Values[std::string(kDeveloperIdValue)] = std::move(developer);
  return session;
}

std::string Replaced(std::string text, std::size_t at, char c) {
  // A character that is already `c` becomes the next one, so the result differs from the input
  // whatever the signature holds there.
  text[at] = text[at] == c ? c + 1 : c;
  return text;
}

TEST(PortalCookieStore, OnlyAnUntouchedCookieOfTheRightNameKeyAndAgeVerifies) {
  system_clock::time_point now = kIssued;
  auto store = StoreAt(&now);
  auto value = store.Encode("o1_portal", Signed("5f0c9a1b2c3d4e5f60718293"));
  ASSERT_TRUE(value) << value.error().message;
  const std::string good = *value;
  // The issue time has 10 digits, so the separator is at 10 and the values start at 11; the
  // tampered position 14 is the second "e" of "developer_id".
  const auto values_at = good.find('|') + 1;

  // The rows fail at different steps of Decode. The changed time becomes 1790000000, which still
  // parses, so the signature refuses it; "-5" parses as a number but is negative; "1700000000|x"
  // has one separator where two are needed.
  struct Case {
    const char* what;
    std::string name;
    std::string value;
    seconds age;
    std::string key;
    bool verifies;
  } cases[] = {
      {"good", "o1_portal", good, seconds(0), kKey, true},
      {"good at the end of its lifetime", "o1_portal", good, kDefaultSessionLifetime, kKey, true},
      {"tampered value", "o1_portal", Replaced(good, values_at + 3, 'X'), seconds(0), kKey, false},
      {"tampered issue time", "o1_portal", Replaced(good, 2, '9'), seconds(0), kKey, false},
      {"tampered signature", "o1_portal", Replaced(good, good.size() - 2, 'A'), seconds(0), kKey,
       false},
      {"cut signature", "o1_portal", good.substr(0, good.size() - 1), seconds(0), kKey, false},
      {"wrong name", "o2_portal", good, seconds(0), kKey, false},
      {"expired", "o1_portal", good, kDefaultSessionLifetime + seconds(1), kKey, false},
      {"wrong key", "o1_portal", good, seconds(0), "abcdefghijklmnopqrstuvwxyz0123456789", false},
      {"no key", "o1_portal", good, seconds(0), "", false},
      {"malformed: no separators", "o1_portal", "garbage", seconds(0), kKey, false},
      {"malformed: one separator", "o1_portal", "1700000000|x", seconds(0), kKey, false},
      {"malformed: time not a number", "o1_portal", "-5" + good.substr(good.find('|')), seconds(0),
       kKey, false},
      {"malformed: empty", "o1_portal", "", seconds(0), kKey, false},
  };
  for (const auto& c : cases) {
    now = kIssued + c.age;
    // A store's key is fixed when it is made, so each row needs its own store.
    auto read = StoreAt(&now, c.key).Decode(c.name, c.value);
    EXPECT_EQ(read.status.has_value(), c.verifies) << c.what;
    if (c.verifies) {
      EXPECT_FALSE(read.session.IsNew) << c.what;
      EXPECT_EQ(read.session.Values, Signed("5f0c9a1b2c3d4e5f60718293").Values) << c.what;
    } else {
      // A refusal must leave the session as a visitor without a cookie would get it.
      EXPECT_TRUE(read.session.IsNew) << c.what;
      EXPECT_TRUE(read.session.Values.empty()) << c.what;
    }
  }
}

TEST(PortalCookieStore, ValuesOfAnyBytesComeBackAsWritten) {
  system_clock::time_point now = kIssued;
  auto store = StoreAt(&now);
  PortalSession session;
  // Covers the format's own separators, an empty key with an empty value, and bytes that are not
  // text. The explicit length 2 keeps the NUL, which would otherwise end the string.
  session.Values = {
      {"developer_id", "a|b;c, d=e&f%g+h"}, {"", ""}, {"x\ny", std::string("\0\xff", 2)}};
  auto value = store.Encode("o1_portal", session);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find_first_of(" ,;\"\\"), std::string::npos) << *value;
  auto read = store.Decode("o1_portal", *value);
  ASSERT_TRUE(read.status) << read.status.error().message;
  EXPECT_EQ(read.session.Values, session.Values);
}

TEST(PortalCookieStore, ReadsTheRequestsCookieAndWritesOneWithTheStoresAttributes) {
  system_clock::time_point now = kIssued;
  CookieStore store({.signing_key = kKey, .lifetime = seconds(600), .secure = true},
                    [&now] { return now; });
  platform::http::Response response;
  ASSERT_TRUE(store.Save(response, "o1_portal", Signed("5f0c9a1b2c3d4e5f60718293")));
  std::string set_cookie(response.Header().Get("Set-Cookie"));
  EXPECT_EQ(set_cookie.find("o1_portal="), 0u) << set_cookie;
  for (const char* attribute :
       {"; Path=/", "; Max-Age=600", "; HttpOnly", "; Secure", "; SameSite=Lax"}) {
    EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute << " in " << set_cookie;
  }

  platform::http::Request request;
  EXPECT_FALSE(store.Get(request, "o1_portal").status);
  // "o1_portal=" has 10 characters, so this takes what lies between it and the first ";", which
  // the escaped value cannot contain.
  std::string value = set_cookie.substr(10, set_cookie.find(';') - 10);
  request.headers.Add("Cookie", "other=1; o1_portal=" + value);
  auto read = store.Get(request, "o1_portal");
  ASSERT_TRUE(read.status) << read.status.error().message;
  EXPECT_EQ(read.session.Values.at("developer_id"), "5f0c9a1b2c3d4e5f60718293");
  // One second past this store's lifetime of 600: the request that just passed is now refused.
  now += seconds(601);
  EXPECT_FALSE(store.Get(request, "o1_portal").status);
}

TEST(PortalCookieStore, WithoutASigningKeyNothingIsWritten) {
  // A default store has an empty key, which stops Encode before it signs and Save before it adds a
  // header.
  CookieStore store;
  platform::http::Response response;
  EXPECT_FALSE(store.Encode("o1_portal", Signed("x")));
  EXPECT_FALSE(store.Save(response, "o1_portal", Signed("x")));
  EXPECT_TRUE(response.Header().Get("Set-Cookie").empty());
  // 35 characters fail, 36 pass.
  EXPECT_FALSE(CookieStore::CheckSigningKey(kKey.substr(1)));
  EXPECT_TRUE(CookieStore::CheckSigningKey(kKey));
}

}  // namespace
}  // namespace orv::dashboard::portal
