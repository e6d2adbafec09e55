/*
 * Drives the client-address, e-mail, password and random-text helpers with literal inputs and
 * exact expected results. The address and password tests work through the process-wide
 * configuration: they write the setting they need with config::SetGlobal before the call, since
 * the helpers read it each time. Both put a plain value back at the end, so that later tests in
 * the same process do not inherit theirs. The password test also writes a policy file into a fresh
 * temporary directory and makes that the home directory.
 */
#include "dashboard/web/input_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config/global.hpp"

namespace orv::dashboard::web {
namespace {

// An empty `forwarded` leaves the header out altogether, so those cases show an absent header and
// not one with an empty value.
platform::http::Request RequestFrom(std::string_view forwarded, std::string remote) {
  platform::http::Request r;
  if (!forwarded.empty()) r.headers.Add("X-Forwarded-For", forwarded);
  r.remote_addr = std::move(remote);
  return r;
}

void SetForwardProxyDisallowed(bool disallowed) {
  config::SetGlobal([&](config::Config& c) { c.Security.LoginDisallowForwardProxy = disallowed; });
}

TEST(ClientAddress, ForwardedOnlyWhenAllowedAndAnAddress) {
  struct Case {
    bool disallow;
    std::string forwarded, remote, expected;
  };
  // Only the header's first entry counts: a leading blank, a host name or a port makes it no
  // address, and the peer's host is used even where a valid address follows the comma.
  // "[::1]:1234" loses its brackets.
  for (const auto& c : std::vector<Case>{
           {false, "1.2.3.4, 5.6.7.8", "9.9.9.9:1234", "1.2.3.4"},
           {false, "2001:db8::1", "9.9.9.9:1234", "2001:db8::1"},
           {false, "", "9.9.9.9:1234", "9.9.9.9"},
           {false, " 1.2.3.4", "9.9.9.9:1234", "9.9.9.9"},
           {false, "evil.example, 1.2.3.4", "9.9.9.9:1234", "9.9.9.9"},
           {false, "1.2.3.4:80", "[::1]:1234", "::1"},
           {true, "1.2.3.4", "9.9.9.9:1234", "9.9.9.9"},
           {true, "", "no-port", ""},
       }) {
    SetForwardProxyDisallowed(c.disallow);
    EXPECT_EQ(GetIPFromRequest(RequestFrom(c.forwarded, c.remote)), c.expected)
        << c.forwarded << " / " << c.remote;
  }
  // The last case leaves forward proxies disallowed.
  SetForwardProxyDisallowed(false);
}

TEST(Email, Normalisation) {
  struct Case {
    std::string address, normal;
  };
  // Blanks go before the form is judged, so "John.Doe @Example.COM" passes. The refused ones have
  // a one-character local part, a leading dot, a domain without a dot, a digit in the last label
  // or a dot at the end.
  for (const auto& c : std::vector<Case>{
           {"John.Doe @Example.COM", "john.doe@example.com"},
           {"a+tag@mail.example.org", "a+tag@mail.example.org"},
           {"ab@x-y.io", "ab@x-y.io"},
           {"a@example.com", ""},
           {".ab@example.com", ""},
           {"ab@localhost", ""},
           {"ab@example.c0m", ""},
           {"ab@example.com.", ""},
           {"", ""},
       }) {
    EXPECT_EQ(NormalizeEmail(c.address), c.normal) << c.address;
  }
}

TEST(Email, ValidationKeepsTheAddressAsReceived) {
  auto [kept, ok] = ValidateEmail("Ada@Example.com");
  EXPECT_EQ(kept, "Ada@Example.com");
  EXPECT_TRUE(ok);
  auto [bad, error] = ValidateEmail("nope");
  EXPECT_EQ(bad, "nope");
  // A Status is true on success. The assertion ends the test on a wrong success, because error()
  // is read next.
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message, "Email format is invalid (nope)");
}

TEST(Passwords, CheckedAsJsonStringsAgainstThePolicy) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the six X in place, so this must be a writable array.
  char name[] = "/tmp/orv-policy-XXXXXX";
  std::string home = ::mkdtemp(name);
  fs::create_directories(home + "/schemas");
  std::ofstream(home + "/schemas/password.json")
      << R"({"type":"string","minLength":8,"minNumeric":1,"minSpecial":1,"multiCase":true,)"
         R"("disableSequential":true})";
  config::SetGlobal([&](config::Config& c) { c.HomeDir = home; });

  auto good = ValidatePassword("Pw7!kQzaX", "./schemas/password.json");
  EXPECT_TRUE(good.valid);
  EXPECT_TRUE(good.errors.empty());

  // Quotes and backslashes survive the JSON encoding and count as special characters.
  auto quoted = ValidatePassword("Pw7\"kQ\\aX", "./schemas/password.json");
  EXPECT_TRUE(quoted.valid);

  // Three characters, no digit, no special character, one case and the run a-b-c: each rule of the
  // policy is broken once. The texts are compared in order.
  auto weak = ValidatePassword("abc", "./schemas/password.json");
  EXPECT_FALSE(weak.valid);
  EXPECT_EQ(
      web::ErrorTexts(weak.errors),
      (std::vector<std::string>{
          "(root): String length must be greater than or equal to 8",
          "(root): String must include at least 1 numeric characters",
          "(root): String must include at least 1 special characters (like '@', '$', '*' etc.)",
          "(root): String must include both lower and upper case characters",
          "(root): String must not include sequential chars: abc"}));

  // Without a policy file the password is refused with no findings, so a caller must test `valid`
  // and not whether `errors` is empty.
  auto no_policy = ValidatePassword("whatever", "./schemas/missing.json");
  EXPECT_FALSE(no_policy.valid);
  EXPECT_TRUE(no_policy.errors.empty());
  config::SetGlobal([](config::Config& c) { c.HomeDir.clear(); });
  fs::remove_all(home);
}

TEST(RandomTexts, LettersAndDigitsOnly) {
  EXPECT_EQ(RandString(0), "");
  std::string s = RandString(32);
  EXPECT_EQ(s.size(), 32u);
  std::set<char> seen;
  // 12400 characters give about 200 of each of the 62 symbols, so a missing one is practically
  // impossible with a uniform draw.
  std::string many = RandString(62 * 200);
  for (char c : s + many) {
    // The cast matters because std::isalnum is undefined for negative char values.
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 62u);  // every character turns up in a long enough draw
}

}  // namespace
}  // namespace orv::dashboard::web
