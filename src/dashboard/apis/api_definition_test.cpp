/*
 * Checks the views, the JSON and stored forms and the small helpers of the API definition without
 * a database. Most view checks go through the graph form: a test fills a definition, sets
 * TransformForGraphql, marshals it and parses the text again, so the view and its encoding are
 * tested together. Key order and masked secrets are checked on the raw text instead. Tests that
 * depend on local time set the zone themselves, which keeps them independent of the machine they
 * run on.
 */
#include "dashboard/apis/api_definition.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "dashboard/users/store_access.hpp"
#include "lib/record/json_text.hpp"
#include "platform/docstore/record_codec.hpp"
#include "tests/support/local_zone.hpp"

namespace orv::dashboard::apis {
namespace {

using record::Json;
using test_support::LocalZone;

ApiDefinition Named(const std::string& name) {
  ApiDefinition api;
  api.APIDefinition.Name = name;
  return api;
}

// Throws on malformed JSON, so a broken encoding fails the test at once. The parsed value does not
// keep the order of the members.
Json Parse(const ApiDefinition& api) { return record::ParseJsonOrThrow(api.MarshalJSON()); }

// Builds an object id with a known creation time: the first four bytes hold the seconds, highest
// byte first. 1577836800 is 0x5e0be100, which gives the id 5e0be1000000000000000001.
ObjectId IdAt(std::uint32_t seconds) {
  std::array<std::uint8_t, 12> bytes{};
  bytes[0] = seconds >> 24;
  bytes[1] = seconds >> 16;
  bytes[2] = seconds >> 8;
  bytes[3] = seconds;
  bytes[11] = 1;
  return ObjectId::FromBytes(bytes);
}

TEST(ApiDefinitionViews, CategoriesAndCleanNameFromTheNameWords) {
  // The cases cover the edges of splitting at single blanks. "# lone" splits into "#" and "lone",
  // so its category is an empty string and its clean name is "lone"; the double blank in "Two
  // blanks" must survive.
  struct Case {
    std::string name;
    std::vector<std::string> categories;
    std::string clean;
  } cases[] = {
      {"Orders #payments #beta", {"payments", "beta"}, "Orders"},
      {"Two  blanks", {}, "Two  blanks"},
      {"# lone", {""}, "lone"},
      {"#only", {"only"}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    auto api = Named(c.name);
    EXPECT_EQ(api.categories(), c.categories) << c.name;
    EXPECT_EQ(api.CleanName(), c.clean) << c.name;
  }
}

TEST(ApiDefinitionViews, AuthTypesInTheGraphForm) {
  struct Case {
    std::function<void(apidef::APIDefinition&)> set;
    std::string auth_type;
    std::string base_auth_type;
    Json available;
  } cases[] = {
      {[](auto& d) { d.UseBasicAuth = true; }, "ba", "", Json::array({"basic"})},
      {[](auto& d) {
         // The provider decides auth_type even though the JWT switch is on too. The switch still
         // shows in the available types, and "jwt_claim" is shortened to "jwt".
         d.BaseIdentityProvidedBy = "jwt_claim";
         d.EnableJWT = true;
       },
       "multiAuth", "jwt", Json::array({"jwt"})},
      {[](auto&) {}, "other", "", nullptr},
      {[](auto& d) {
         // All three are on, and the Go plug-in comes first in the precedence, so auth_type is
         // "custom". The available types list "custom" twice, once for each plug-in, with
         // "authToken" between them.
         d.UseGoPluginAuth = true;
         d.EnableCoProcessAuth = true;
         d.UseStandardAuth = true;
       },
       "custom", "", Json::array({"custom", "authToken", "custom"})},
  };
  for (const auto& c : cases) {
    ApiDefinition api;
    c.set(api.APIDefinition);
    // The three members checked below are written in the graph form only.
    api.TransformForGraphql = true;
    Json j = Parse(api);
    EXPECT_EQ(j["auth_type"], c.auth_type);
    EXPECT_EQ(j["base_auth_type"], c.base_auth_type);
    // With no switch on, the expected value is JSON null, not an empty array. Basic authentication
    // is "ba" in auth_type but stays "basic" in this list.
    EXPECT_EQ(j["available_auth_types"], c.available) << j["available_auth_types"];
  }
}

TEST(ApiDefinitionViews, VersionEndpointsFromExtendedPathsWithoutRepeats) {
  ApiDefinition api;
  apidef::VersionInfo v1;
  v1.Name = "v1";
  v1.UseExtendedPaths = true;
  apidef::EndPointMeta white;
  white.Path = "/a";
  // The methods are read from the map's keys, so a default action is enough.
  white.MethodActions["GET"] = {};
  white.MethodActions["POST"] = {};
  v1.ExtendedPaths.WhiteList.push_back(white);
  apidef::HardTimeoutMeta timeout;
  timeout.Path = "/a";
  timeout.Method = "GET";  // repeats the white-list entry
  v1.ExtendedPaths.HardTimeouts.push_back(timeout);
  apidef::HardTimeoutMeta half;
  half.Path = "/b";  // no method: not an endpoint
  v1.ExtendedPaths.HardTimeouts.push_back(half);
  // Extended paths are not switched on here, so the endpoints come from the plain lists and have
  // an empty method.
  apidef::VersionInfo plain;
  plain.Name = "v2";
  plain.Paths.Ignored = {"/health"};
  apidef::VersionInfo empty;
  empty.Name = "v3";
  api.APIDefinition.VersionData.Versions["v1"] = v1;
  api.APIDefinition.VersionData.Versions["v2"] = plain;
  api.APIDefinition.VersionData.Versions["v3"] = empty;

  api.TransformForGraphql = true;
  Json versions = Parse(api)["versions"];
  ASSERT_EQ(versions.size(), 3u);
  // Four candidates lead to two endpoints: the hard timeout for GET /a is a repeat, and the one
  // for /b has no method.
  EXPECT_EQ(versions[0]["endpoints"], record::ParseJsonOrThrow(R"([{"method":"GET","path":"/a"},
                                                      {"method":"POST","path":"/a"}])"));
  EXPECT_EQ(versions[1]["endpoints"],
            record::ParseJsonOrThrow(R"([{"method":"","path":"/health"}])"));
  // A version without endpoints is written with null, not with [].
  EXPECT_TRUE(versions[2]["endpoints"].is_null());
}

TEST(ApiDefinitionJson, PlainFormOrderAndCreationTimeInTheLocalZone) {
  ApiDefinition api = Named("Orders");
  api.APIDefinition.Id = IdAt(1577836800);  // 2020-01-01T00:00:00Z
  {
    // The zone applies within this block, so that the UTC zone further down does not overlap with
    // it. The date lies in winter, hence the offset of one hour.
    LocalZone zone("Europe/Berlin");
    std::string text = api.MarshalJSON();
    // A check on the raw text, since it fixes that created_at comes first, then api_model, and
    // that the definition begins with its id.
    EXPECT_TRUE(text.starts_with(R"({"created_at":"2020-01-01T01:00:00+01:00","api_model":{},)"
                                 R"("api_definition":{"id":")"))
        << text;
    Json j = record::ParseJsonOrThrow(text);
    // The parsed object sorts its keys: the order is checked on the text.
    auto pos = [&text](const char* key) { return text.find(std::string("\"") + key + "\":"); };
    EXPECT_LT(pos("api_definition"), pos("hook_references"));
    EXPECT_LT(pos("hook_references"), pos("is_site"));
    EXPECT_LT(pos("sort_by"), pos("user_group_owners"));
    EXPECT_LT(pos("user_group_owners"), pos("user_owners"));
    EXPECT_TRUE(j["hook_references"].is_null());
  }
  LocalZone utc("UTC");
  // The same record now reads one hour earlier on the clock: the zone is applied when the JSON is
  // written and is not kept in the record.
  EXPECT_EQ(Parse(api)["created_at"], "2020-01-01T00:00:00Z");
}

TEST(ApiDefinitionJson, RequestBodiesIgnoreCreatedAtAndReadTheNestedDefinition) {
  ApiDefinition api;
  // "x" is no valid time, yet decoding succeeds because created_at is not read into any member.
  // The upper-case key shows that member names match without regard to case.
  auto st = record::FromJson(
      R"({"created_at":"x","API_DEFINITION":{"name":"n","api_id":"a1"},"sort_by":3,
          "user_owners":["5e0be1000000000000000001"]})",
      api);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(api.APIDefinition.Name, "n");
  EXPECT_EQ(api.APIDefinition.APIID, "a1");
  EXPECT_EQ(api.SortBy, 3);
  ASSERT_EQ(api.UserOwners.size(), 1u);
  // A value of the wrong type makes the decoding fail instead of being skipped.
  EXPECT_FALSE(record::FromJson(R"({"sort_by":"three"})", api));
}

TEST(ApiDefinitionJson, StoredFormHoldsTheDefinitionsMembersAtTheTop) {
  ApiDefinition api = Named("Orders");
  api.APIDefinition.Id = ObjectId::New();
  api.APIDefinition.APIID = "a1";
  api.SortBy = 7;
  // Set to true so that the checks below mean something: the flag must be absent from the document
  // and false in the record read back.
  api.TransformForGraphql = true;
  auto doc = platform::docstore::ToDocument(api);
  EXPECT_EQ(doc.front().key, "_id");
  // Must stop the test on failure, because the next line dereferences the pointer.
  ASSERT_NE(doc.Get("api_id"), nullptr);
  EXPECT_EQ(doc.Get("api_id")->AsString(), "a1");
  EXPECT_FALSE(doc.Has("api_definition"));
  EXPECT_FALSE(doc.Has("api_model"));
  EXPECT_FALSE(doc.Has("TransformForGraphql"));
  EXPECT_FALSE(doc.Has("created_at"));

  ApiDefinition read;
  // Reading back shows that members at the top of the document find their way into the nested
  // definition again.
  ASSERT_TRUE(platform::docstore::FromDocument(doc, read));
  EXPECT_EQ(read.APIDefinition.Id, api.APIDefinition.Id);
  EXPECT_EQ(read.APIDefinition.Name, "Orders");
  EXPECT_EQ(read.SortBy, 7);
  EXPECT_FALSE(read.TransformForGraphql);
}

TEST(ApiDefinition, GeneratedIdsAreThirtyTwoHexDigitsAndKnown) {
  ApiDefinition api;
  api.APIDefinition.Id = ObjectId::New();
  std::string id = api.GenerateAPIID();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(api.APIDefinition.APIID, id);
  // This call also replaces the stored api id. The first id is therefore unknown in the last
  // check, while the new one and the object id are known.
  EXPECT_NE(api.GenerateAPIID(), id);
  EXPECT_TRUE(api.IsKnownID(api.APIDefinition.APIID));
  EXPECT_TRUE(api.IsKnownID(api.APIDefinition.Id.Hex()));
  EXPECT_FALSE(api.IsKnownID(id));
}

TEST(ApiDefinition, LoggedCopiesHideTheSecrets) {
  ApiDefinition api;
  // Each secret has its own text, so a failure tells which member was left unmasked.
  api.APIDefinition.Auth.Signature.Secret = "sig-secret";
  api.APIDefinition.AuthConfigs["hmac"].Signature.Secret = "cfg-secret";
  api.APIDefinition.RequestSigning.Secret = "signing-secret";
  api.APIDefinition.NotificationsDetails.SharedSecret = "shared-secret";
  std::string logged = api.RedactedForLog().MarshalJSON();
  for (const char* secret : {"sig-secret", "cfg-secret", "signing-secret", "shared-secret"}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
  // The original must keep its secret, since masking is meant for the copy alone.
  EXPECT_EQ(api.APIDefinition.RequestSigning.Secret, "signing-secret");
}

TEST(ApiDefinition, UseCertificateFollowsTheAuthTokenEntry) {
  apidef::APIDefinition def;
  def.Auth.UseCertificate = true;
  // Without an "authToken" entry the flag is cleared, even though it was true before.
  SyncUseCertificate(def);
  EXPECT_FALSE(def.Auth.UseCertificate);
  def.AuthConfigs["authToken"].UseCertificate = true;
  SyncUseCertificate(def);
  EXPECT_TRUE(def.Auth.UseCertificate);
}

}  // namespace
}  // namespace orv::dashboard::apis
