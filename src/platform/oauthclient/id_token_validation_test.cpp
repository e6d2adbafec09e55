/*
 * Checks header splitting, then validates tokens signed by a fake provider whose discovery and key
 * endpoints count their requests. The key store is shared by the whole process, so the fixture
 * empties it before each test and a test decides by its own calls what is kept. The later tests
 * tell three outcomes apart: no answer (a fetch is needed), an answer holding an error, and an
 * answer holding a token. Request counts show when keys were really fetched.
 */
#include "platform/oauthclient/id_token_validation.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "lib/record/json_text.hpp"
#include "platform/oauthclient/issuer_keys.hpp"
#include "tests/support/identitybroker/oidc_fake.hpp"

namespace orv::platform::oauthclient {
namespace {

// The clock the fake provider stamps "iat" with and the gateway reads. std::time may lag it by
// a clock tick just after a second begins, so a token issued that instant looked issued later
// than "now".
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(CheckAndSplitHeader, TakesOnlyBearerAndOneToken) {
  struct Case {
    std::string value;
    std::optional<ValidationCode> code;  // none: accepted
  } cases[] = {
      {"Bearer tok", std::nullopt},
      {"", ValidationCode::kHeaderMissing},
      {"bearer tok", ValidationCode::kHeaderScheme},
      {"Bearer  tok", ValidationCode::kHeaderFormat},
      {"Bearer", ValidationCode::kHeaderFormat},
      {"Bearer a b", ValidationCode::kHeaderFormat},
  };
  // Each accepted value must give exactly "tok"; each refused one must give its own code, and
  // status 400 in every case.
  for (const auto& c : cases) {
    auto got = CheckAndSplitHeader(c.value);
    if (!c.code) {
      ASSERT_TRUE(got) << c.value;
      EXPECT_EQ(*got, "tok");
    } else {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error().code, *c.code) << c.value;
      EXPECT_EQ(got.error().http_status, 400) << c.value;
    }
  }
}

// The constructor clears the keys because each test has its own fake provider, and keys or fetch
// times left by an earlier test could answer for it.
class IDTokenValidation : public ::testing::Test {
 protected:
  IDTokenValidation() { ClearIssuerKeys(); }
  Validated<CompactToken> Validate(const std::string& token,
                                   std::vector<OpenIDProvider> providers = {}) {
    // The matching client is put second, so a pass also shows that the search goes beyond the
    // first client id.
    if (providers.empty()) providers = {{idp_.issuer(), {"other-client", "client-1"}}};
    auto got = ValidateIDToken(token, providers, NowSeconds(), true);
    // With fetching allowed, an empty answer is itself a failure. The error returned below only
    // lets the test go on without reading an empty optional.
    EXPECT_TRUE(got.has_value()) << "may wait, yet asked to wait";
    return got ? *got : Invalid(ValidationCode::kNoToken, "asked to wait");
  }
  nlohmann::json Claims() const { return idp_.Claims("client-1", "n"); }
  // Entries in changes replace claims of the same name and add the others, so each case differs
  // from a valid token only in what it names.
  nlohmann::json With(nlohmann::json changes) const {
    auto c = Claims();
    c.update(changes);
    return c;
  }
  test_support::OidcFake idp_;
};

// The cases share one key store, so the keys are fetched for the first token that gets as far as
// the key lookup and then kept. Failures found before or during that lookup carry their own text;
// a bad signature or time gives the general one.
TEST_F(IDTokenValidation, ChecksIssuerAudienceSubjectSignatureAndTimes) {
  const auto now = NowSeconds();
  auto without = [&](const char* claim) {
    auto c = Claims();
    c.erase(claim);
    return c;
  };
  struct Case {
    const char* name;
    std::string token;
    ValidationCode code;
    int status;
    std::string message;  // checked when not empty
  } cases[] = {
      {"unknown issuer", idp_.Sign(With({{"iss", "https://elsewhere"}})),
       ValidationCode::kTokenInvalid, 401,
       "Validation error. No provider was registered with issuer: https://elsewhere"},
      {"issuer a number", idp_.Sign(With({{"iss", 7}})), ValidationCode::kTokenInvalid, 401,
       "Validation error. Invalid Issuer type: number"},
      {"no audience", idp_.Sign(without("aud")), ValidationCode::kTokenInvalid, 401,
       "Validation error. Invalid Audiences type: <nil>"},
      {"number before the client", idp_.Sign(With({{"aud", {7, "client-1"}}})),
       ValidationCode::kTokenInvalid, 401, "Validation error. Invalid Audiences type: array"},
      {"unknown client", idp_.Sign(With({{"aud", "stranger"}})), ValidationCode::kTokenInvalid,
       401,
       "Validation error. The provider " + idp_.issuer() +
           " does not have a client id matching any of the token audiences [\"stranger\"]"},
      {"empty subject", idp_.Sign(With({{"sub", ""}})), ValidationCode::kTokenInvalid, 401,
       "Validation error. The token 'sub' claim was not found or was empty."},
      {"other key", idp_.Sign(Claims(), true), ValidationCode::kTokenInvalid, 401,
       "Jwt token validation failed."},
      {"expired", idp_.Sign(With({{"exp", now - 5}})), ValidationCode::kTokenInvalid, 401, ""},
      {"not valid yet", idp_.Sign(With({{"nbf", now + 60}})), ValidationCode::kTokenInvalid, 401,
       ""},
      {"issued later", idp_.Sign(With({{"iat", now + 60}})), ValidationCode::kTokenUnknownFailure,
       500, "Jwt token validation failed with unknown error."},
      {"malformed", "a.b", ValidationCode::kTokenInvalid, 400, "Jwt token validation failed."},
      {"unknown kid", idp_.SignWithHeader({{"alg", "RS256"}, {"kid", "k9"}}, Claims()),
       ValidationCode::kTokenInvalid, 401,
       "Validation error. The jwk set retrieved for the issuer " + idp_.issuer() +
           " does not contain a key identifier k9."},
  };
  // ASSERT stops at the first token that is wrongly accepted, because reading the error of a valid
  // result is not allowed; the name tells which case it was.
  for (const auto& c : cases) {
    auto got = Validate(c.token);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().code, c.code) << c.name;
    EXPECT_EQ(got.error().http_status, c.status) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().message, c.message) << c.name;
    }
  }

  // A list naming the client after an unknown one passes; so does a token without a kid.
  EXPECT_TRUE(Validate(idp_.Sign(With({{"aud", {"stranger", "client-1"}}}))));
  // Without a kid the first kept key is tried, and here it is the one that signed.
  auto no_kid = Validate(idp_.SignWithHeader({{"alg", "RS256"}}, Claims()));
  ASSERT_TRUE(no_kid) << no_kid.error().message;
  EXPECT_EQ(no_kid->claims["sub"], "user-1");

  // A provider is passed, so Validate does not fill in its default; the empty client list is then
  // found before the token's claims are looked at.
  auto unset = Validate(idp_.Sign(Claims()), {{idp_.issuer(), {}}});
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().message, "Setup error. At leat one client id must be provided.");
}

TEST_F(IDTokenValidation, FetchesKeysOnlyWhereWaitingIsAllowedAndAtMostOncePerInterval) {
  const std::vector<OpenIDProvider> providers = {{idp_.issuer(), {"client-1"}}};
  const std::string good = idp_.Sign(Claims());
  // Nothing is kept yet and waiting is forbidden, so the outer optional must be empty, and the
  // zero count below shows that no request went out.
  EXPECT_FALSE(ValidateIDToken(good, providers, NowSeconds(), false)) << "must ask to wait";
  EXPECT_EQ(idp_.stub().Hits("/jwks"), 0);
  auto fetched = ValidateIDToken(good, providers, NowSeconds(), true);
  ASSERT_TRUE(fetched && *fetched);
  // Fetching is forbidden again, so a valid result can only come from the key stored by the call
  // before.
  auto kept = ValidateIDToken(good, providers, NowSeconds(), false);
  ASSERT_TRUE(kept && *kept) << "the kept key serves without waiting";

  // Neither unknown kids nor bad signatures fetch again within the interval, nor drop the keys.
  const std::string unknown = idp_.SignWithHeader({{"alg", "RS256"}, {"kid", "nope"}}, Claims());
  const std::string forged = idp_.Sign(Claims(), true);
  // The unknown kid may fetch and the forged signature may not, yet both must get a definite
  // refusal: the last attempt is too recent for another, so there is nothing to wait for.
  for (int i = 0; i < 100; ++i) {
    auto a = ValidateIDToken(unknown, providers, NowSeconds(), true);
    auto b = ValidateIDToken(forged, providers, NowSeconds(), false);
    ASSERT_TRUE(a && !*a && b && !*b) << i;
  }
  // One fetch reads the discovery document once and the key set once; the 200 refusals above add
  // nothing to either count.
  EXPECT_EQ(idp_.stub().Hits("/jwks"), 1);
  EXPECT_EQ(idp_.stub().Hits("/.well-known/openid-configuration"), 1);
  kept = ValidateIDToken(good, providers, NowSeconds(), false);
  EXPECT_TRUE(kept && *kept);
}

TEST_F(IDTokenValidation, RolledKeyIsFetchedAgainAfterTheSignatureFails) {
  const std::vector<OpenIDProvider> providers = {{idp_.issuer(), {"client-1"}}};
  ASSERT_TRUE(*ValidateIDToken(idp_.Sign(Claims()), providers, NowSeconds(), true));
  // The kid still finds a key, so the lookup succeeds and only the failing signature can reveal
  // the change.
  idp_.RollKey();  // the new key under the kid the cache holds
  const std::string rolled = idp_.Sign(Claims());
  // Fetching is allowed, but the renewal is not due yet, so the old key's verdict is final and the
  // key count stays at 1.
  auto early = ValidateIDToken(rolled, providers, NowSeconds(), true);
  ASSERT_TRUE(early && !*early) << "within the interval the kept key stands";
  EXPECT_EQ(idp_.stub().Hits("/jwks"), 1);

  // Makes a new fetch due at once instead of waiting for the interval to pass; the old keys stay
  // in place.
  ForgetIssuerFetchTimes();
  // The old key is found and fails, and the renewal it calls for may not be done here, so there is
  // no answer instead of a refusal.
  EXPECT_FALSE(ValidateIDToken(rolled, providers, NowSeconds(), false)) << "must ask to wait";
  auto renewed = ValidateIDToken(rolled, providers, NowSeconds(), true);
  ASSERT_TRUE(renewed && *renewed) << renewed->error().message;
  EXPECT_EQ(idp_.stub().Hits("/jwks"), 2);
  // The renewed key has replaced the old one in the store, so the rolled token now passes without
  // a fetch.
  auto kept = ValidateIDToken(rolled, providers, NowSeconds(), false);
  EXPECT_TRUE(kept && *kept);
}

TEST_F(IDTokenValidation, DiscoveryNamingAnotherIssuerIsRefused) {
  auto doc = idp_.Discovery();
  doc["issuer"] = "https://impostor.example";
  // The altered document must be in place before the first validation, since keys already kept
  // would be used without reading it.
  idp_.stub().On("GET", "/.well-known/openid-configuration", {.body = record::DumpJson(doc)});
  auto got = Validate(idp_.Sign(Claims()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Validation error. Failure while decoding the configuration "
                                 "retrived from endpoint " +
                                     idp_.discovery_url() + ".");
  // The refusal comes before the address of the key set is followed.
  EXPECT_EQ(idp_.stub().Hits("/jwks"), 0);
}

}  // namespace
}  // namespace orv::platform::oauthclient
