/*
 * Checks how a KeyRequest becomes a key or an OAuth client, with stored APIs, policies and
 * developers and a gateway that gives prepared answers. A test stores what the request refers to,
 * sets the answers, runs the request, then looks at two results: what the gateway was sent and
 * what the developer record holds when read back. The first fixture serves Generate; the second
 * builds on it for GenerateOauthClient. Both generators need a catalogue and a stored developer,
 * so the shared set-up makes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/dashboard/portalkeys_fixture.hpp"

namespace orv::dashboard::portalkeys {
namespace {

using record::Json;
using testing::CannedResponse;
using testing::kOrg;
using testing::kOtherOrg;

// The parameter is unsigned char because isalnum is undefined for negative values, which a plain
// char may have. An empty string passes, so the lengths are checked separately.
bool AllLettersOrDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

class KeyGeneration : public testing::PortalKeysTest {
 protected:
  void SetUp() override {
    PortalKeysTest::SetUp();
    // Generation stops at its first check when the organisation has no catalogue, so even an empty
    // one has to be stored.
    StoreCatalogue({});
    dev_ = StoreDeveloper("ann@example.com");
  }
  // The developer as stored during set-up. Generation loads its own copy by id, so a change made
  // here counts only once it is stored, and results have to be read with ReadDeveloper.
  portal::PortalDeveloper dev_;
};

// Runs one request per kind of API and checks which credentials were made, where they were sent
// and how the developer record files the key.
TEST_F(KeyGeneration, NewKeyTakesItsCredentialsFromTheApiOfThePolicy) {
  // `api` sets up the definition, and the two strings go into the request. The flags are
  // expectations: whether a user name and password are made, and whether the key has HMAC enabled.
  struct Case {
    std::string name;
    std::function<void(apis::ApiDefinition&)> api;
    std::string jwt_secret, certificate;
    bool basic_auth;
    bool hmac;
  };
  const Case cases[] = {
      {"token", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; }, "s3", "",
       false, false},
      {"hmac", [](apis::ApiDefinition& a) { a.APIDefinition.EnableSignatureChecking = true; }, "",
       "", false, true},
      {"certificate",
       [](apis::ApiDefinition& a) {
         a.APIDefinition.UseStandardAuth = true;
         a.APIDefinition.AuthConfigs["authToken"].UseCertificate = true;
       },
       "", "cert-9", false, false},
      {"basic", [](apis::ApiDefinition& a) { a.APIDefinition.UseBasicAuth = true; }, "", "", true,
       false},
      {"oauth password grant",
       [](apis::ApiDefinition& a) {
         a.APIDefinition.UseOauth2 = true;
         a.APIDefinition.Oauth2Meta.AllowedAccessTypes.push_back("password");
       },
       "", "", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The developer is shared by all cases, so each gets its own API, policy and key id: "api1"
    // with "key-api1", then "api2" with "key-api2". Entries from earlier cases then cannot satisfy
    // later checks.
    const std::string api_id = "api" + std::to_string(++n);
    StoreApiWith(api_id, c.api);
    const std::string policy = StorePolicyFor("p-" + api_id, {api_id});
    gateway_.ClearRequests();
    // The general answer serves the basic-auth cases, whose path ends in a random user name and so
    // cannot be registered beforehand. The create path has a fixed answer with the same body.
    gateway_.SetResponse({.body = R"({"key":"key-)" + api_id + R"("})"});
    gateway_.On("POST", "/orv/keys/create", {.body = R"({"key":"key-)" + api_id + R"("})"});

    KeyRequest request = RequestFor(dev_, {policy});
    request.JWTSecret = c.jwt_secret;
    request.Certificate = c.certificate;
    auto key = request.Generate();
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->KeyId, "key-" + api_id);

    auto requests = gateway_.Requests();
    ASSERT_FALSE(requests.empty());
    // The first request since the clearing must be the one that makes the key.
    const auto& made = requests.front();
    EXPECT_EQ(made.method, "POST");
    Json body = record::ParseJson(made.body).value_or(Json());
    if (c.basic_auth) {
      const std::string user = body["basic_auth_data"]["user"];
      const std::string password = body["basic_auth_data"]["password"];
      // A basic-auth key is created under its user name, so the path must end in the very name
      // found in the body.
      EXPECT_EQ(made.Path(), "/orv/keys/" + user);
      EXPECT_EQ(user.size(), 10u);
      EXPECT_EQ(password.size(), 12u);
      EXPECT_TRUE(AllLettersOrDigits(user) && AllLettersOrDigits(password)) << user << password;
    } else {
      EXPECT_EQ(made.Path(), "/orv/keys/create");
      // The values of the request are passed on as they are, also when empty: only the token case
      // has a secret and only the certificate case a certificate.
      EXPECT_EQ(body["jwt_data"]["secret"], c.jwt_secret);
      EXPECT_EQ(body["certificate"], c.certificate);
    }
    EXPECT_EQ(body["hmac_enabled"], c.hmac);
    EXPECT_EQ(body["org_id"], kOrg);
    EXPECT_EQ(body["alias"], "ann@example.com");
    EXPECT_EQ(body["apply_policies"], Json::array({policy}));
    EXPECT_EQ(body["meta_data"]["orv_developer_id"], dev_.Id.Hex());
    EXPECT_EQ(body["meta_data"]["orv_user_fields"]["Name"], "Ann");

    auto stored = ReadDeveloper(dev_);
    EXPECT_EQ(stored.Keys["key-" + api_id], std::vector<std::string>{policy});
    // The policy is new in each case, so its list holds this one key and no comma.
    EXPECT_EQ(stored.Subscriptions[policy], "key-" + api_id);
  }
}

// Each request breaks one condition. No gateway call may be made, and the developer must end up
// without keys.
TEST_F(KeyGeneration, RefusalsReachNoGateway) {
  StoreApiWith("open", [](apis::ApiDefinition& a) { a.APIDefinition.UseKeylessAccess = true; });
  StoreApiWith("cert", [](apis::ApiDefinition& a) {
    a.APIDefinition.UseStandardAuth = true;
    a.APIDefinition.AuthConfigs["authToken"].UseCertificate = true;
  });
  StoreApiWith("plain", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; });
  const std::string keyless = StorePolicyFor("keyless", {"open"});
  const std::string needs_cert = StorePolicyFor("cert", {"cert"});
  // Its access rights match those of the plain policy; what sets it apart is the organisation that
  // owns it.
  const std::string foreign = StorePolicyFor("foreign", {"plain"}, kOtherOrg);
  const std::string plain = StorePolicyFor("plain", {"plain"});
  auto stranger = dev_;
  // A fresh id that was never stored, so looking up this developer fails although the other fields
  // are those of a real one.
  stranger.Id = record::ObjectId::New();

  struct Case {
    std::string name;
    KeyRequest request;
    std::string error;  // empty: any error
  };
  KeyRequest held_elsewhere = RequestFor(dev_, {plain});
  // The policy is valid, so the request gets as far as the check on who holds the key.
  held_elsewhere.Key = "someone-elses-key";
  KeyRequest no_catalogue = RequestFor(dev_, {plain});
  no_catalogue.OrgId = std::string(kOtherOrg);
  const Case cases[] = {
      {"keyless API", RequestFor(dev_, {keyless}), "Cannot generate key for keyless access API"},
      {"certificate missing", RequestFor(dev_, {needs_cert}), "please provide your certificate"},
      {"no usable policy id", RequestFor(dev_, {"", "not-hex"}),
       "please select at least one policy"},
      {"policy of another organisation", RequestFor(dev_, {foreign}), ""},
      {"no catalogue", no_catalogue, ""},
      {"unknown developer", RequestFor(stranger, {plain}), "Developer not found"},
      {"a key the developer does not hold", held_elsewhere, "Key not found"},
  };
  // Copied because Generate may fill in ApplyPolicies and cannot run on a const request.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that a stray call is reported under the case that made it.
    gateway_.ClearRequests();
    auto key = c.request.Generate();
    ASSERT_FALSE(key);
    if (!c.error.empty()) {
      EXPECT_EQ(key.error().message, c.error);
    }
    EXPECT_TRUE(gateway_.Requests().empty());
  }
  // One look after the loop covers all the cases, since they share the developer record, apart
  // from the stranger, who has none.
  EXPECT_TRUE(ReadDeveloper(dev_).Keys.empty());
}

// Two rules in one test: a request without a policy list uses ForPlan, and with several policies
// the last one sets HMAC.
TEST_F(KeyGeneration, LegacyRequestGrantsItsPlanAndTheLastPolicyDecidesHmac) {
  StoreApiWith("plain", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; });
  const std::string first = StorePolicyFor("first", {"plain"}, kOrg, false);
  const std::string second = StorePolicyFor("second", {"plain"}, kOrg, true);
  gateway_.On("POST", "/orv/keys/create", {.body = R"({"key":"k1"})"});

  KeyRequest legacy = RequestFor(dev_, {});
  legacy.ForPlan = first;
  ASSERT_TRUE(legacy.Generate());
  // The fallback is written into the request itself, which is why the JSON below shows the plan
  // under both names.
  EXPECT_EQ(legacy.ApplyPolicies, std::vector<std::string>{first});
  Json shown = record::ParseJson(legacy.MarshalJSON()).value_or(Json());
  EXPECT_EQ(shown["apply_policies"], Json::array({first}));
  EXPECT_EQ(shown["for_plan"], first);
  // The newest request is the one to look at, as the create path is called twice in this test.
  EXPECT_EQ(BodiesOn("POST", "/orv/keys/create").back()["hmac_enabled"], false);

  KeyRequest both = RequestFor(dev_, {first, second});
  ASSERT_TRUE(both.Generate());
  // The first policy has HMAC off and the second has it on, so true shows that the second decided.
  EXPECT_EQ(BodiesOn("POST", "/orv/keys/create").back()["hmac_enabled"], true);
  // The second key joins the first under the shared policy.
  EXPECT_EQ(ReadDeveloper(dev_).Subscriptions[first], "k1,k1");
}

// Adding a policy to a held key has to change that key and the developer's entry for it, without
// making a new key.
TEST_F(KeyGeneration, ExistingKeyHeldByTheDeveloperGetsThePoliciesAppended) {
  StoreApiWith("plain", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; });
  const std::string p = StorePolicyFor("p", {"plain"});
  dev_.Keys["k-old"] = {p};
  // The key must be in the stored record, because Generate loads the developer again before it
  // asks whether the key is held.
  ASSERT_TRUE(portal::PortalDBHandler{}.Update(dev_));
  // The policies the key already has are read from this answer and not from the developer record,
  // so p must appear here too.
  gateway_.On(
      "GET", "/orv/keys/k-old",
      {.body = R"({"org_id":")" + std::string(kOrg) + R"(","apply_policies":[")" + p + R"("]})"});
  gateway_.On("PUT", "/orv/keys/k-old", {.body = R"({"key":"k-old","status":"ok"})"});

  KeyRequest more = RequestFor(dev_, {p});
  more.Key = "k-old";
  auto key = more.Generate();
  ASSERT_TRUE(key) << key.error().message;
  auto puts = BodiesOn("PUT", "/orv/keys/k-old");
  ASSERT_EQ(puts.size(), 1u);
  // The key had p and is asked for p again: the list is joined without removing duplicates, both
  // in the request sent and in the record.
  EXPECT_EQ(puts[0]["apply_policies"], Json::array({p, p}));
  EXPECT_EQ(ReadDeveloper(dev_).Keys["k-old"], (std::vector<std::string>{p, p}));
  EXPECT_TRUE(BodiesOn("POST", "/orv/keys/create").empty());
}

// Adds an API that uses OAuth, and a policy for it, to the catalogue and developer of the base
// fixture.
class OAuthClientGeneration : public KeyGeneration {
 protected:
  void SetUp() override {
    KeyGeneration::SetUp();
    StoreApiWith("oauth", [](apis::ApiDefinition& a) { a.APIDefinition.UseOauth2 = true; });
    policy_ = StorePolicyFor("oauth", {"oauth"});
  }
  // A request that passes all the checks, so that a test can break just the part it is about. By
  // default it has two redirect addresses, one per line.
  KeyRequest OAuthRequest(std::string redirect = "https://a\nhttps://b") {
    KeyRequest r = RequestFor(dev_, {policy_});
    r.ForPlan = policy_;
    r.OauthInfo = portal::KeyRequestOauthInfo{.RedirectURI = std::move(redirect)};
    r.Fields = {{"oauth_app_description", "my app"}, {"oauth_use_case", "testing"}};
    return r;
  }
  std::string policy_;
};

TEST_F(OAuthClientGeneration, RefusalsReachNoGateway) {
  KeyRequest no_info = OAuthRequest();
  no_info.OauthInfo.reset();
  // The version is wrong as well, yet the expected error is the one about the missing information:
  // that check has to come first.
  no_info.Version = "";
  KeyRequest legacy = OAuthRequest();
  legacy.Version = "";
  KeyRequest no_policy = OAuthRequest();
  // ForPlan is still set, so the refusal shows that an OAuth client is not filed under the plan
  // when the list is empty.
  no_policy.ApplyPolicies.clear();
  KeyRequest foreign = OAuthRequest();
  foreign.ApplyPolicies = {StorePolicyFor("foreign", {"oauth"}, kOtherOrg)};
  KeyRequest not_hex = OAuthRequest();
  // Generate would pass over such an id; for a client it ends the request.
  not_hex.ApplyPolicies = {"not-hex"};
  struct Case {
    std::string name;
    KeyRequest request;
    std::string error;
  } cases[] = {
      {"no oauth information", no_info, std::string(portal::kErrKeyRequestOauthInfoMissing)},
      {"not v2", legacy, std::string(portal::kErrKeyRequestOauthNonV2Version)},
      {"no policy", no_policy, "please select at least one policy"},
      {"policy of another organisation", foreign, ""},
      {"policy id not hex", not_hex, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = c.request.GenerateOauthClient();
    ASSERT_FALSE(client);
    if (!c.error.empty()) {
      EXPECT_EQ(client.error().message, c.error);
    }
  }
  // The requests are never cleared in the loop, so this one check covers all the cases.
  EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(OAuthClientGeneration, ClientIsMadeAndAppendedUnderItsPolicy) {
  // A client already filed under the same policy, there to show that the new one is added behind
  // it and does not replace it.
  dev_.OauthClients[policy_].push_back({.ClientID = "earlier", .ClientSecret = "old"});
  ASSERT_TRUE(portal::PortalDBHandler{}.Update(dev_));
  gateway_.On("POST", "/orv/oauth/clients/create",
              {.body = R"({"client_id":"c1","secret":"s1","redirect_uri":"https://a;https://b",)"
                       R"("description":"my app","policy_id":")" +
                       policy_ + R"("})"});
  // Set before the request is run, because the separator is read while the client is being made.
  ConfigureGateway([](config::Config& c) { c.OauthRedirectUriSeparator = std::string(";"); });

  KeyRequest request = OAuthRequest();
  auto client = request.GenerateOauthClient();
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_EQ(client->ClientID, "c1");
  auto sent = BodiesOn("POST", "/orv/oauth/clients/create");
  ASSERT_EQ(sent.size(), 1u);
  // The two lines of the request arrive joined by the configured separator.
  EXPECT_EQ(sent[0]["redirect_uri"], "https://a;https://b");
  EXPECT_EQ(sent[0]["policy_id"], policy_);
  EXPECT_EQ(sent[0]["description"], "my app");
  EXPECT_EQ(sent[0]["meta_data"]["orv_developer_email"], "ann@example.com");

  auto clients = ReadDeveloper(dev_).OauthClients[policy_];
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].ClientID, "earlier");
  EXPECT_EQ(clients[1].ClientID, "c1");
  // The secret comes from the gateway's answer, whereas the use case below comes from the fields
  // of the request.
  EXPECT_EQ(clients[1].ClientSecret, "s1");
  EXPECT_EQ(clients[1].UseCase, "testing");

  // Without a separator the addresses stay one per line.
  ConfigureGateway([](config::Config& c) { c.OauthRedirectUriSeparator = ""; });
  KeyRequest again = OAuthRequest();
  ASSERT_TRUE(again.GenerateOauthClient());
  // The create path has now been called twice, so the newest body is the one made without a
  // separator.
  EXPECT_EQ(BodiesOn("POST", "/orv/oauth/clients/create").back()["redirect_uri"],
            "https://a\nhttps://b");
}

}  // namespace
}  // namespace orv::dashboard::portalkeys
