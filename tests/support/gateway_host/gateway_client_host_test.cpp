// The server's gateway client against a real gateway node (the test host over a real
// redis-server): every operation of the client, its result as the client reads the node's
// answer, and what the node did in Redis. The two halves of the product must speak the same
// wire forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "dashboard/keys/gateway_client_api.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_process.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::dashboard::keys {
namespace {

using Json = nlohmann::json;
using test_support::GatewayHostProcess;

// Each test starts a host on its own Redis through `Start`, calls the node through `api_`, and
// then reads Redis directly, so a good reply alone does not pass. `Start` must come first, because
// it fills in the address and secret that `api_` uses. Its flag selects whether key records are
// named by the raw key or by its hash. The `Show` overloads flatten a result to one string, so a
// single comparison covers outcome and value. Steps inside a test build on one another: listings
// expect exactly what earlier steps created and have not yet deleted.
constexpr const char* kSecret = "s3cret";
// Certificate ids of the store are hex: organisations that own certificates have hex ids.
constexpr const char* kCertOrg = "5e9d9544a1dcd60001d0ed20";

// On failure the text carries the error message, so a mismatch prints the reason and not just a
// false value.
std::string Show(const Status& s) { return s ? "ok" : "error:" + s.error().message; }
std::string Show(const Result<std::string>& r) {
  return r ? "ok:" + *r : "error:" + r.error().message;
}
// The hash follows the "|" even when it is empty, so a key from a node that does not hash reads
// "ok:o1my key|".
std::string Show(const Result<CreatedKey>& r) {
  return r ? "ok:" + r->Key + "|" + r->KeyHash : "error:" + r.error().message;
}
// A `Partial` holds a value beside its error, so the keys are printed in both cases. They are
// sorted to make the text independent of the listing's order, and each is followed by a comma: one
// key "o1" gives "ok:o1,", none gives "ok:".
std::string Show(const Partial<AllKeys>& r) {
  std::vector<std::string> keys(r.value.ApiKeys.begin(), r.value.ApiKeys.end());
  std::sort(keys.begin(), keys.end());
  std::string out = r.ok() ? "ok:" : "error:" + r.error().message + ":";
  for (const auto& k : keys) out += k + ",";
  return out;
}

class GatewayClientOnANode : public ::testing::Test {
 protected:
  // Writes the API definition, the policy file and the configuration before launching the host,
  // which reads its settings from them. Port 0 lets the system pick a free port, so the real one
  // is known only after the process has reported it.
  void Start(bool hash_keys) {
    std::filesystem::create_directory(dir_.path() + "/apps");
    Json api = {{"api_id", "a1"},
                {"org_id", "o1"},
                {"name", "a1"},
                {"use_oauth2", true},
                {"proxy", {{"listen_path", "/a1/"}}}};
    std::ofstream(dir_.path() + "/apps/a1.json") << record::DumpJson(api);
    // Only "p1" is defined here; the hashed key test also assigns "p2", an id with no policy
    // behind it.
    std::ofstream(dir_.path() + "/policies.json")
        << R"({"p1": {"id": "p1", "active": true, "access_rights": {"a1": {"api_id": "a1"}}}})";
    Json conf = {{"listen_address", "127.0.0.1"},
                 {"listen_port", 0},
                 {"secret", kSecret},
                 {"node_secret", "node-secret"},
                 {"hash_keys", hash_keys},
                 {"enable_hashed_keys_listing", true},
                 {"app_path", dir_.path() + "/apps"},
                 {"template_path", dir_.path() + "/no-templates"},
                 {"policies", {{"policy_record_name", dir_.path() + "/policies.json"}}},
                 {"storage", {{"host", "127.0.0.1"}, {"port", redis_.port()}}}};
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the next line starts the host.
    std::ofstream(dir_.path() + "/gateway.conf") << record::DumpJson(conf);
    host_ = std::make_unique<GatewayHostProcess>(ORV_GATEWAY_HOST, dir_.path() + "/gateway.conf");
    api_.Host = "http://127.0.0.1";
    api_.Port = std::to_string(host_->control_port());
    api_.Secret = kSecret;
  }
  // Returns a fresh session each time, so a test can change its copy freely. It grants access to
  // "a1", the API that `Start` defines, and its organisation "o1" is the prefix expected on the
  // keys created from it.
  static SessionState Session() {
    SessionState s;
    s.OrgID = "o1";
    s.Alias = "al";
    s.AccessRights["a1"].APIID = "a1";
    s.AccessRights["a1"].Versions = {"Default"};
    return s;
  }
  // A missing record comes back as null JSON. Indexing that null gives null again, so a comparison
  // with an expected value fails as a normal mismatch instead of a parse error.
  Json Stored(const std::string& name) {
    std::string text = redis_.Cli({"GET", name});
    return text.empty() ? Json() : record::ParseJsonOrThrow(text);
  }
  bool Exists(const std::string& name) { return redis_.Cli({"EXISTS", name}) == "1"; }

  // Members are destroyed in reverse order, so the host is stopped while its Redis and its folder
  // still exist. Keep `host_` declared after both.
  test_support::RedisServer redis_;
  test_support::TempDir dir_;
  std::unique_ptr<GatewayHostProcess> host_;
  OrvApi api_;
};

TEST_F(GatewayClientOnANode, KeysAndOrganisationKeys) {
  Start(false);
  // The organisation id followed by 32 lower-case hex digits, 34 characters in all; `regex_match`
  // requires the whole key to fit.
  const std::regex generated("o1[0-9a-f]{32}");

  SCOPED_TRACE("CreateKey / CreateKeyWithoutHash");
  auto created = api_.CreateKey(Session());
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(std::regex_match(created->Key, generated)) << created->Key;
  EXPECT_EQ(created->KeyHash, "");  // this node does not hash keys
  EXPECT_EQ(Stored("apikey-" + created->Key)["alias"], "al");

  // The node puts the organisation id before a custom key, so "my key" becomes "o1my key". The
  // space also checks that the name survives the trip in both this call and the later delete.
  EXPECT_EQ(Show(api_.CreateCustomKey("my key", Session())), "ok:o1my key|");
  EXPECT_EQ(Stored("apikey-o1my key")["org_id"], "o1");

  auto with_password = Session();
  with_password.BasicAuthData.Password = "pw";
  EXPECT_EQ(Show(api_.AddBasicAuthKey("bob", with_password)), "ok:o1bob");
  EXPECT_EQ(Stored("apikey-o1bob")["basic_auth_data"]["hash_type"], "bcrypt");

  // `Session()` leaves `LastUpdated` unset, so a non-empty value shows that the reply is the
  // node's own version of the session.
  auto preview = api_.PreviewKey(Session());
  ASSERT_TRUE(preview.ok()) << preview.error().message;
  EXPECT_EQ(preview.value.Alias, "al");
  EXPECT_FALSE(preview.value.LastUpdated.empty());

  EXPECT_EQ(Show(api_.GetKeys("o1my", "a1")), "ok:o1my key,");
  // Exactly three keys are expected, so the preview stored nothing. The generated key may sort on
  // either side of "o1bob": "o1b3..." comes before it since '3' < 'o', while "o1c..." comes after.
  // "o1my key" is last in both cases, because 'm' is above every hex digit.
  EXPECT_EQ(Show(api_.GetKeys("", "")),
            "ok:" +
                std::string(created->Key < "o1bob" ? created->Key + ",o1bob,"
                                                   : "o1bob," + created->Key + ",") +
                "o1my key,");

  // The key of a basic-auth user by its user name.
  auto by_user =
      api_.GetKeyDetail({.KeyID = "bob", .APIID = "a1", .OrgID = "o1", .IsKeyUsername = true});
  ASSERT_TRUE(by_user.ok()) << by_user.error().message;
  EXPECT_EQ(by_user.value.Alias, "al");
  auto renamed = Session();
  renamed.Alias = "renamed";
  EXPECT_EQ(
      Show(api_.UpdateKey({.KeyID = "bob", .OrgID = "o1", .IsKeyUsername = true}, renamed, "")),
      "ok");
  EXPECT_EQ(Stored("apikey-o1bob")["alias"], "renamed");
  // The update carried no password, so this checks that the node kept the stored basic-auth data
  // while replacing the alias.
  EXPECT_EQ(Stored("apikey-o1bob")["basic_auth_data"]["hash_type"], "bcrypt");

  auto missing = api_.GetKeyDetail({.KeyID = "o1none", .APIID = "a1"});
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(Show(api_.DeleteKey({.KeyID = "o1my key", .APIID = "a1"})), "ok");
  EXPECT_FALSE(Exists("apikey-o1my key"));
  // Deleting the same key again must be reported as an error, not as a silent success.
  EXPECT_FALSE(Show(api_.DeleteKey({.KeyID = "o1my key", .APIID = "a1"})).starts_with("ok"));

  // The first trace is still in scope, so failures from here on print both.
  SCOPED_TRACE("organisation keys");
  auto org = Session();
  org.QuotaMax = 10;
  EXPECT_EQ(Show(api_.CreateOrgKey(org)), "ok:o1");
  // Organisation sessions live under "orgkey." and the bare organisation id, apart from the
  // "apikey-" records.
  EXPECT_EQ(Stored("orgkey.o1")["quota_max"], 10);
  org.QuotaMax = 20;
  EXPECT_EQ(Show(api_.UpdateOrgKey({.KeyID = "o1"}, org, "1")), "ok");
  EXPECT_EQ(Stored("orgkey.o1")["quota_max"], 20);
  auto org_read = api_.GetOrgKeyDetail({.KeyID = "o1", .APIID = "a1"});
  ASSERT_TRUE(org_read.ok()) << org_read.error().message;
  EXPECT_EQ(org_read.value.QuotaMax, 20);
  EXPECT_EQ(Show(api_.GetOrgKeyList()), "ok:o1,");
  EXPECT_EQ(Show(api_.DeleteOrgKey({.KeyID = "o1"})), "ok");
  EXPECT_FALSE(Exists("orgkey.o1"));
  EXPECT_FALSE(api_.GetOrgKeyDetail({.KeyID = "o1"}).ok());
}

TEST_F(GatewayClientOnANode, HashedKeysAndTheirPolicies) {
  Start(true);
  auto created = api_.CreateKey(Session());
  ASSERT_TRUE(created) << created.error().message;
  // An assertion that stops the test, because every later call and Redis name is built from this
  // hash.
  ASSERT_EQ(created->KeyHash, gatewaylib::storage::HashStr(created->Key));
  std::string stored_as = "apikey-" + created->KeyHash;
  EXPECT_TRUE(Exists(stored_as));
  EXPECT_FALSE(Exists("apikey-" + created->Key));

  // From here the key is addressed by its hash, not by the raw key; `HashKeys` goes with such an
  // id.
  KeyOptions hashed{.KeyID = created->KeyHash, .APIID = "a1", .OrgID = "o1", .HashKeys = true};
  auto read = api_.GetKeyDetail(hashed);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value.Alias, "al");

  auto changed = Session();
  changed.Alias = "changed";
  EXPECT_EQ(Show(api_.UpdateKey(hashed, changed, "1")), "ok");
  EXPECT_EQ(Stored(stored_as)["alias"], "changed");

  EXPECT_EQ(Show(api_.UpdatePolicies(created->KeyHash, {"p1", "p2"})), "ok");
  // Both ids are stored as sent, although "p2" is not in the policy file.
  EXPECT_EQ(Stored(stored_as)["apply_policies"], Json({"p1", "p2"}));
  EXPECT_EQ(Show(api_.UpdatePolicies(created->KeyHash, record::NullableList<std::string>())), "ok");
  // `empty()` holds for null as well as for an empty array, so either stored form counts as no
  // policies.
  EXPECT_TRUE(Stored(stored_as)["apply_policies"].empty());

  EXPECT_EQ(Show(api_.GetKeys("", "a1")), "ok:" + created->KeyHash + ",");
  EXPECT_EQ(Show(api_.DeleteKey(hashed)), "ok");
  EXPECT_FALSE(Exists(stored_as));
}

TEST_F(GatewayClientOnANode, OAuthClientsAndTokens) {
  Start(false);
  NewClientRequest request{.ClientRedirectURI = "http://r", .APIID = "a1", .PolicyID = "p1"};
  auto created = api_.CreateNewApp(request);
  ASSERT_TRUE(created) << created.error().message;
  std::string client = record::ParseJsonOrThrow(*created)["client_id"];
  std::string secret = record::ParseJsonOrThrow(*created)["secret"];
  EXPECT_EQ(Stored("oauth-data.a1.oauth-clientid." + client)["policyid"], "p1");

  auto listed = api_.GetOAuthApps("a1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(record::ParseJsonOrThrow(*listed)[0]["client_id"], client);
  auto one = api_.GetOAuthApp("a1", client);
  ASSERT_TRUE(one);
  EXPECT_EQ(record::ParseJsonOrThrow(*one)["redirect_uri"], "http://r");
  // The client hands back the node's body unchanged, including the newline at its end.
  EXPECT_EQ(Show(api_.GetApisByOAuthApp(client, "o1")), "ok:[\"a1\"]\n");
  // Without an organisation the client leaves "orgID" out, and the node's route for the
  // listing requires it: the path reads as client <id> of an API named "apis".
  EXPECT_EQ(Show(api_.GetApisByOAuthApp(client, "")), "error:OAuth Client ID not found");

  NewClientRequest update{.ClientRedirectURI = "http://new", .PolicyID = "p1", .Description = "d"};
  auto updated = api_.UpdateApp("a1", client, update);
  ASSERT_TRUE(updated) << updated.error().message;
  // The stored record spells the field "redirecturi", whereas the node's reply uses
  // "redirect_uri".
  EXPECT_EQ(Stored("oauth-data.a1.oauth-clientid." + client)["redirecturi"], "http://new");

  // A token as the node's OAuth server leaves it.
  auto now = std::time(nullptr);
  // The "&" in the first token tests escaping: sent raw in a form body, the value would end at "t"
  // and the wrong token would be named.
  for (const std::string token : {"t&1", "t2"}) {
    Json grant = {{"Client", {{"id", client}}},
                  {"AccessToken", token},
                  {"RefreshToken", ""},
                  {"ExpiresIn", token == "t2" ? 7200 : 3600},
                  {"CreatedAt", record::ToJsonValue(record::Time::FromUnix(now))}};
    redis_.Command({"SET", "oauth-data.a1.oauth-access." + token, record::DumpJson(grant)});
    // The client's token set is scored by expiry in Unix seconds: with `now` at 1000, "t&1" gets
    // 4600 and "t2" gets 8200.
    redis_.Command({"ZADD", "oauth-data.a1.oauth-client-tokens." + client,
                    std::to_string(now + grant["ExpiresIn"].get<int>()), token});
  }
  auto tokens = api_.GetOAuthAppTokens("a1", client);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(record::ParseJsonOrThrow(*tokens).size(), 2u);
  // One token is revoked first, so that "t2" is left to prove both that this call is selective and
  // that revoking all has something to remove.
  EXPECT_EQ(Show(api_.RevokeOauthToken(client, "t&1", "access_token", "o1")),
            R"(ok:{"status":"ok","message":"token revoked successfully"})"
            "\n");
  EXPECT_FALSE(Exists("oauth-data.a1.oauth-access.t&1"));
  EXPECT_TRUE(Exists("oauth-data.a1.oauth-access.t2"));
  EXPECT_EQ(Show(api_.RevokeAllTokens(client, secret, "o1")),
            R"(ok:{"status":"ok","message":"tokens revoked successfully"})"
            "\n");
  EXPECT_FALSE(Exists("oauth-data.a1.oauth-access.t2"));

  EXPECT_EQ(Show(api_.DeleteOAuthApp("a1", client)), "ok");
  EXPECT_FALSE(Exists("oauth-data.a1.oauth-clientid." + client));
  EXPECT_FALSE(api_.GetOAuthApp("a1", client));
}

TEST_F(GatewayClientOnANode, Certificates) {
  Start(false);
  auto key = test_support::pki::NewEcKey();
  auto cert = test_support::pki::NewCertificate({.common_name = "node-cert"}, key.get());
  // Only the certificate is uploaded, without its private key.
  auto added = api_.CreateCertificate(test_support::pki::CertificatePem(cert.get()), kCertOrg);
  ASSERT_TRUE(added) << added.error().message;
  std::string id = record::ParseJsonOrThrow(*added)["id"];
  EXPECT_TRUE(id.starts_with(kCertOrg));
  EXPECT_TRUE(Exists("cert-raw-" + id));

  auto ids = api_.GetCertificatesIDs(kCertOrg);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::string>{id});
  // A hex id with the right organisation prefix that was never stored, so the lookup fails for
  // absence and not for its form.
  std::string absent = std::string(kCertOrg) + std::string(64, 'b');
  auto several = api_.GetCertificates(kCertOrg, {id, absent});
  ASSERT_TRUE(several) << several.error().message;
  // The result keeps the order and length of the request: the absent id yields an empty entry in
  // second place instead of being dropped or failing the call.
  ASSERT_EQ(several->size(), 2u);
  ASSERT_TRUE((*several)[0]);
  EXPECT_EQ((*several)[0]->ID, id);
  EXPECT_FALSE((*several)[1]);
  // Asking for a single id must still give a list, here with one entry.
  auto only = api_.GetCertificates(kCertOrg, {id});
  ASSERT_TRUE(only);
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ((*only)[0]->Subject.CommonName, "node-cert");
  auto single = api_.GetCertificate(id);
  ASSERT_TRUE(single);
  EXPECT_EQ(record::ParseJsonOrThrow(*single)["id"], id);

  EXPECT_EQ(Show(api_.DeleteCertificate(id)), "ok:{\"status\":\"ok\",\"message\":\"removed\"}\n");
  EXPECT_FALSE(Exists("cert-raw-" + id));
  EXPECT_FALSE(api_.GetCertificate(id));
}

}  // namespace
}  // namespace orv::dashboard::keys
