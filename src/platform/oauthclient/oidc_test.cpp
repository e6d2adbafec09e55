/*
 * Runs VerifyIDToken and Discover against OidcFake, which signs claims and counts the requests for
 * each path. Tokens are signed by the fake or put together by hand from UrlB64 parts, and the
 * table of refusals recognises each one by a piece of its error message. The document cache
 * outlives a single test, so the fixture empties it first; otherwise the hit counts would depend
 * on the tests run before.
 */
#include "platform/oauthclient/oidc.hpp"

#include <gtest/gtest.h>

#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/identitybroker/oidc_fake.hpp"

namespace orv::platform::oauthclient {
namespace {

// Turns standard base64 into the URL alphabet that JWTs use: "a+b/c" becomes "a-b_c".
std::string UrlB64(std::string_view bytes) {
  std::string out = base64::RawStdEncode(bytes);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

class IDTokenTest : public ::testing::Test {
 protected:
  IDTokenTest() { ClearDiscoveryCache(); }
  IDTokenExpectations Want() const {
    return {.issuer = idp_.issuer(),
            .client_id = "client-1",
            .nonce = "n-1",
            .jwks_uri = idp_.issuer() + "/jwks"};
  }
  test_support::OidcFake idp_;
};

TEST_F(IDTokenTest, AcceptsOnlyWhatTheProviderSignedForThisClient) {
  auto good = idp_.Claims("client-1", "n-1");
  auto claims = VerifyIDToken(idp_.Sign(good), Want());
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ((*claims)["sub"], "user-1");

  const std::string unsigned_head = UrlB64(R"({"alg":"none"})");
  const std::string hmac_head = UrlB64(R"({"alg":"HS256","kid":"k1"})");
  // Replaces whole members of the valid claims and signs the result, so such a case differs from
  // the accepted token only in the members it names.
  auto with = [&](nlohmann::json changes) {
    auto c = good;
    c.update(changes);
    return idp_.Sign(c);
  };
  // client-1 is in the list, so the audience check passes and "azp" alone causes the refusal.
  auto several = good;
  several["aud"] = {"client-1", "other"};
  several["azp"] = "other";
  auto no_exp = good;
  no_exp.erase("exp");
  struct Case {
    const char* name;
    std::string token;
    const char* error;
  };
  // The "alg none" token ends in a dot with nothing after it: it keeps three parts, so it gets
  // past parsing and is refused for its algorithm.
  for (const auto& c : {
           Case{"alg none", unsigned_head + "." + UrlB64(record::DumpJson(good)) + ".",
                "algorithm"},
           Case{"alg HS256", hmac_head + "." + UrlB64(record::DumpJson(good)) + "." + UrlB64("x"),
                "algorithm"},
           Case{"not a token", "abc", "malformed"},
           Case{"audience list, other party", idp_.Sign(several), "authorised party"},
           Case{"no expiry", idp_.Sign(no_exp), "no expiry"},
           Case{"audience as list without us", with({{"aud", {"a", "b"}}}), "audience"},
       }) {
    auto checked = VerifyIDToken(c.token, Want());
    ASSERT_FALSE(checked) << c.name;
    EXPECT_NE(checked.error().message.find(c.error), std::string::npos)
        << c.name << ": " << checked.error().message;
  }
}

TEST_F(IDTokenTest, KeySetIsKeptAndFetchedAgainForAnUnknownKey) {
  ASSERT_TRUE(VerifyIDToken(idp_.Sign(idp_.Claims("client-1", "n-1")), Want()));
  ASSERT_TRUE(VerifyIDToken(idp_.Sign(idp_.Claims("client-1", "n-1")), Want()));
  EXPECT_EQ(idp_.stub().Hits("/jwks"), 1);
  // A token naming a key the kept set lacks makes one fetch more (the provider may have
  // rolled its keys), and is still refused when the key is not there either.
  auto other = idp_.Claims("client-1", "n-1");
  const std::string head = UrlB64(R"({"alg":"RS256","kid":"k2"})");
  auto token = idp_.Sign(other);
  // Only the header is swapped; the substring starts at the first dot, so payload and signature
  // follow unchanged.
  token = head + token.substr(token.find('.'));
  EXPECT_FALSE(VerifyIDToken(token, Want()));
  EXPECT_EQ(idp_.stub().Hits("/jwks"), 2);
}

TEST_F(IDTokenTest, DiscoveryIsKeptPerUrlAndRefusedWhenIncomplete) {
  ASSERT_TRUE(Discover(idp_.discovery_url()));
  ASSERT_TRUE(Discover(idp_.discovery_url()));
  EXPECT_EQ(idp_.stub().Hits("/.well-known/openid-configuration"), 1);
  idp_.stub().On("GET", "/partial", {.body = R"({"issuer":"x"})"});
  // This document has an issuer but neither endpoints nor jwks_uri, whereas the ftp URL below is
  // refused for its scheme before any request.
  EXPECT_FALSE(Discover(idp_.issuer() + "/partial"));
  EXPECT_FALSE(Discover("ftp://example.org/discovery"));
}

}  // namespace
}  // namespace orv::platform::oauthclient
