/*
 * Fixes the JSON form of sessions, certificate descriptions and OAuth client records, mostly by
 * comparing exact text or parsed members. Sessions are encoded with a small lookup that knows one
 * API, so any other id reads as deleted. One test installs that lookup for the whole process and
 * clears it again, and the others pass it as an argument. A table of answers also checks that the
 * direct reader and the full decoder leave a session in the same state.
 */
#include "dashboard/keys/session_state.hpp"

#include <gtest/gtest.h>

#include "dashboard/keys/certificate_meta.hpp"
#include "dashboard/keys/session_wire.hpp"
#include "dashboard/keys/oauth_client_record.hpp"
#include "lib/record/json_text.hpp"

namespace orv::dashboard::keys {
namespace {

using record::Json;

// Knows one API, "a1" of organisation "o1", named "Pets".
std::optional<std::string> OneApi(std::string_view org, std::string_view api) {
  // An empty organisation matches too, following the rule that the lookup then goes by the id
  // alone.
  if (api == "a1" && (org.empty() || org == "o1")) return "Pets";
  return std::nullopt;
}

// The arrays are written as [] even when there is nothing to list, while maps and lists that were
// never set are written as null.
TEST(SessionState, EmptySessionWritesEmptyArraysAndNullMaps) {
  SessionState s;
  std::string text = s.MarshalJSON(OneApi);
  // Checked on the text because the order matters here: both arrays come before the session's own
  // members.
  EXPECT_TRUE(
      text.starts_with(R"({"access_rights_array":[],"oauth_keys_array":[],"last_check":0,)"))
      << text;
  Json j = record::ParseJsonOrThrow(text);
  EXPECT_EQ(j["access_rights_array"], Json::array());
  EXPECT_EQ(j["oauth_keys_array"], Json::array());
  EXPECT_TRUE(j["access_rights"].is_null());
  EXPECT_TRUE(j["oauth_keys"].is_null());
  EXPECT_TRUE(j["tags"].is_null());
  EXPECT_EQ(j["date_created"], "0001-01-01T00:00:00Z");
  EXPECT_FALSE(j.contains("KeyHash"));
}

TEST(SessionState, AccessRightsCarryTheCurrentApiNameOrDeleted) {
  SessionState s;
  s.OrgID = "o1";
  // An outdated name, which the encoding must replace with the current one. "gone" is unknown to
  // the lookup and gets the deleted form.
  s.AccessRights["a1"].APIName = "old name";
  s.AccessRights["gone"].Versions = {"Default"};
  s.OauthKeys["c1"] = "k1";
  Json j = record::ParseJsonOrThrow(s.MarshalJSON(OneApi));
  EXPECT_EQ(j["access_rights"]["a1"]["api_name"], "Pets");
  EXPECT_EQ(j["access_rights"]["a1"]["api_id"], "a1");
  EXPECT_EQ(j["access_rights"]["gone"]["api_name"], "Deleted (gone)");
  ASSERT_EQ(j["access_rights_array"].size(), 2u);
  for (const auto& access : j["access_rights_array"]) {
    EXPECT_EQ(access["api_name"], access["api_id"] == "a1" ? "Pets" : "Deleted (gone)");
  }
  EXPECT_EQ(j["oauth_keys_array"], record::ParseJsonOrThrow(R"([{"key":"c1","value":"k1"}])"));
  // A limit that was never set is written as null, not left out.
  EXPECT_TRUE(j["access_rights"]["a1"]["limit"].is_null());
  // The session itself now holds the names it was written with.
  EXPECT_EQ(s.AccessRights["a1"].APIName, "Pets");
  EXPECT_EQ(s.AccessRights["gone"].APIID, "gone");

  // The session still holds "Pets" from the first encoding, so this also shows that names are
  // looked up afresh each time.
  s.OrgID = "o2";  // another organisation's API of that id is not this one
  EXPECT_EQ(record::ParseJsonOrThrow(s.MarshalJSON(OneApi))["access_rights"]["a1"]["api_name"],
            "Deleted (a1)");
}

TEST(SessionState, ArraysReplaceTheMapsWhenTheyHoldEntries) {
  // "a1" and "x" appear only in the maps, so both must vanish once the arrays hold entries. "a2"
  // is listed twice, and the later entry with "v2" is the one kept.
  auto s = DecodeSession(R"({
      "access_rights": {"a1": {"api_id": "a1", "api_name": "A"}},
      "access_rights_array": [{"api_id": "a2", "versions": ["v1"]},
                              {"api_id": "a2", "versions": ["v2"]}],
      "oauth_keys": {"x": "y"},
      "oauth_keys_array": [{"key": "c1", "value": "k1"}],
      "alias": "al", "rate": 5, "per": 60, "date_created": "2024-05-06T07:08:09Z",
      "meta_data": {"orv_developer_id": "d1"}, "basic_auth_data": {"user": "u", "hash_type": "bcrypt"}})");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->AccessRights.size(), 1u);
  ASSERT_TRUE(s->AccessRights.contains("a2"));
  EXPECT_EQ(s->AccessRights["a2"].Versions, (std::vector<std::string>{"v2"}));
  ASSERT_EQ(s->OauthKeys.size(), 1u);
  EXPECT_EQ(s->OauthKeys["c1"], "k1");
  EXPECT_EQ(s->Alias, "al");
  EXPECT_EQ(s->Rate, 5);
  EXPECT_EQ(s->DateCreated.Rfc3339(), "2024-05-06T07:08:09Z");
  EXPECT_EQ(s->MetaData["orv_developer_id"], "d1");
  // The member Hash is called "hash_type" in the JSON.
  EXPECT_EQ(s->BasicAuthData.Hash, "bcrypt");

  // An empty array doesn't count as a replacement, so "a1" from the map stays.
  auto kept = DecodeSession(R"({"access_rights":{"a1":{"api_id":"a1"}},"access_rights_array":[],
                                "oauth_keys":{}})");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->AccessRights.contains("a1"));
  EXPECT_FALSE(kept->OauthKeys.IsNull());  // {} stays an empty map, written as {}
}

// One case each for text that isn't JSON, a member of the wrong type, and an object where an array
// belongs.
TEST(SessionState, DecodeErrorsAreReturned) {
  EXPECT_FALSE(DecodeSession("not json"));
  EXPECT_FALSE(DecodeSession(R"({"rate":"fast"})"));
  EXPECT_FALSE(DecodeSession(R"({"access_rights_array":{}})"));
}

// Compares text with text: encoding the decoded session must give the same bytes, so a member lost
// or changed on the way would show up.
TEST(SessionState, RoundTripKeepsEveryMember) {
  SessionState s;
  s.Rate = 10.5;
  s.Per = 60;
  s.QuotaMax = -1;
  s.Expires = 1700000000;
  s.OrgID = "o1";
  s.AccessRights["a1"].Limit = APILimit{.Rate = 3, .QuotaMax = 100, .SetByPolicy = true};
  s.AccessRights["a1"].AllowedURLs = {AccessSpec{"/x", {"GET"}}};
  s.Tags = {"t1"};
  s.ApplyPolicies = {"p1"};
  s.Monitor.TriggerLimits = {80, 90};
  s.JWTData.Secret = "j";
  s.HmacSecret = "h";
  s.MetaData = record::ParseJsonOrThrow(R"({"n":1})");
  // KeyHash belongs to SessionState and not to the fields that are encoded, so the text must not
  // contain it.
  s.KeyHash = "never-written";
  std::string text = s.MarshalJSON(OneApi);
  EXPECT_EQ(text.find("never-written"), std::string::npos);
  auto back = DecodeSession(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->MarshalJSON(OneApi), text);
}

// A session with a member of every kind set, as a gateway holds it.
SessionFields FullSession() {
  SessionFields s;
  s.LastCheck = 1700000001;
  s.Allowance = 4.5;
  s.Rate = 10.25;
  s.Per = 60;
  s.ThrottleInterval = -1;
  s.MaxQueryDepth = 7;
  s.DateCreated = *record::Time::Parse("2024-02-03T04:05:06.789Z");
  s.Expires = -1;
  s.QuotaMax = 1000;
  s.QuotaRemaining = 998;
  // The name holds a character outside ASCII and the limit holds fractions and -1, so that text
  // and numbers of several kinds pass through both decoders.
  s.AccessRights["a1"] = AccessDefinition{
      .APIName = "Pets \xe2\x82\xac",
      .APIID = "a1",
      .Versions = {"Default", "v2"},
      .AllowedURLs = {AccessSpec{"/pets/{id}", {"GET", "PUT"}}},
      .RestrictedTypes = {GraphQLType{"Query", {"pets"}}},
      .Limit = APILimit{.Rate = 3, .Per = 1.5, .QuotaMax = -1, .SetByPolicy = true},
      .AllowanceScope = "p1"};
  s.AccessRights["a2"].Versions = {"Default"};
  s.OrgID = "65ca23df0000000000000000";
  s.OauthKeys["c1"] = "t1";
  s.BasicAuthData = {.User = "ann", .Password = "$2a$10$x", .Hash = "bcrypt"};
  s.JWTData.Secret = "j";
  s.HMACEnabled = true;
  s.ApplyPolicies = {"p1", "p2"};
  s.Monitor.TriggerLimits = {80, 99.5};
  // 18446744073709551615 is the largest unsigned 64-bit number and doesn't fit a signed one. The
  // metadata also mixes a negative number, a fraction, null, nested lists and empty objects.
  s.MetaData = record::ParseJsonOrThrow(
      "{\"name\":\"caf\xc3\xa9 <b>\",\"n\":-3,\"u\":18446744073709551615,\"f\":0.1,"
      "\"list\":[null,true,{\"x\":[]}],\"empty\":{}}");
  s.Tags = {"t1", "\xe6\x97\xa5\xe6\x9c\xac"};
  s.Alias = "ann's key";
  s.SessionLifetime = 3600;
  return s;
}

// A session answer is decoded as the full decoder decodes it, whether it is read straight from
// its text (the plain ones, which must be) or falls back: the same session, member for member,
// and the same error.
TEST(SessionState, AnswersReadDirectlyAsTheFullDecoderReadsThem) {
  SessionState full_session;
  // Only the SessionFields part is assigned, so KeyHash stays empty.
  static_cast<SessionFields&>(full_session) = FullSession();
  struct Case {
    const char* name;
    std::string text;
    // Whether the direct reader must accept the text by itself. False means only that the text
    // goes on to the full decoder, not that decoding must fail.
    bool direct;
  };
  const std::vector<Case> cases = {
      {"a gateway's answer with every member", record::ToJson(FullSession()), true},
      {"this server's form of it", full_session.MarshalJSON(OneApi), true},
      {"a few members",
       R"({"org_id":"o1","apply_policies":["p1"],"meta_data":{}})", true},
      {"null members",
       R"({"access_rights":null,"oauth_keys":null,"meta_data":null,"tags":null,"apply_policies":null,)"
       R"("monitor":null,"date_created":null,"basic_auth_data":null,"access_rights_array":null})",
       true},
      {"null inside", R"({"access_rights":{"a1":{"limit":null,"versions":null}},"tags":[null]})",
       true},
      {"absent members", "{}", true},
      {"unknown members", R"({"x":{"a":[1,-2.5,"s"]},"org_id":"o1","y":null})", true},
      {"an array's entries for the same API", R"({"access_rights_array":[{"api_id":"a1",)"
       R"("versions":["1"]},{"api_id":"a1","versions":["2"]}],"oauth_keys_array":[{"key":"c",)"
       R"("value":"v"}]})", true},
      {"escapes", R"({"alias":"a\"b","meta_data":{"k":"\u00e9\u003c"}})", true},
      {"a lone surrogate", R"({"alias":"\ud800"})", false},
      {"a member name in another case", R"({"ORG_ID":"o1","Rate":2})", false},
      {"a member twice", R"({"org_id":"o1","org_id":"o2"})", false},
      {"a wrong type", R"({"rate":"fast","org_id":"o1"})", false},
      {"a wrong type inside", R"({"access_rights":{"a1":{"limit":{"rate":"x"}}}})", false},
      {"a fraction for an integer", R"({"expires":1.5})", false},
      {"an array for a map", R"({"access_rights_array":{}})", false},
      {"a time that is not one", R"({"date_created":"soon"})", false},
      {"not JSON", "{\"org_id\":", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Used only to ask the direct reader for its verdict; DecodeSessionInto below works with a
    // wire record of its own.
    SessionWire wire;
    EXPECT_EQ(record::ReadJsonDirect(c.text, wire), c.direct);
    SessionState direct;
    SessionState full;
    auto read = DecodeSessionInto(c.text, direct);
    auto decoded = full.UnmarshalJSON(c.text);
    // Both ways must succeed or fail together, and the messages are compared only when both have
    // failed.
    ASSERT_EQ(read.has_value(), decoded.has_value());
    if (!read) {
      EXPECT_EQ(read.error().message, decoded.error().message);
    }
    // The casts matter. As a SessionState each side would be encoded with freshly looked-up API
    // names, which would hide a difference in the names that were read. The comparison also runs
    // after an error, so a failed decode must leave both sessions alike.
    EXPECT_EQ(record::ToJson(static_cast<const SessionFields&>(direct)),
              record::ToJson(static_cast<const SessionFields&>(full)));
    EXPECT_EQ(direct.MetaData, full.MetaData);
  }
}

TEST(SessionState, NestedSessionsUseTheSameForm) {
  // A nested session is encoded without a lookup argument, so the one for the whole process has to
  // be set.
  SetApiNameLookup(OneApi);
  std::vector<SessionState> list(1);
  list[0].OrgID = "o1";
  // The entry itself is empty; its id in the JSON comes from the map key.
  list[0].AccessRights["a1"] = {};
  Json j = record::ParseJsonOrThrow(record::ToJson(list));
  EXPECT_EQ(j[0]["access_rights_array"][0]["api_name"], "Pets");
  EXPECT_TRUE(list[0].AccessRights["a1"].APIName.empty());  // the caller's copy is untouched

  std::vector<SessionState> back;
  // Reading a nested session applies the same rule as reading one alone: the array entry ends up
  // in the map under its "api_id".
  ASSERT_TRUE(record::FromJson(R"([{"access_rights_array":[{"api_id":"z"}]}])", back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].AccessRights.contains("z"));
  // Keeps the lookup from reaching later tests, and shows that a null one is accepted and makes
  // each API read as deleted.
  SetApiNameLookup(nullptr);
  EXPECT_EQ(record::ParseJsonOrThrow(record::ToJson(list))[0]["access_rights"]["a1"]["api_name"],
            "Deleted (a1)");
}

// The whole text is compared, which fixes the order of the members and the nulls for lists that
// were never set. "dns_names" is missing from it and appears only once a name has been added.
TEST(CertificateMeta, BarePublicKeyShape) {
  CertificateMeta m;
  m.ID = "o1abc";
  m.Subject.CommonName = "Public Key: abc";
  EXPECT_EQ(
      record::ToJson(m),
      R"({"id":"o1abc","fingerprint":"","has_private":false,)"
      R"("issuer":{"Country":null,"Organization":null,"OrganizationalUnit":null,"Locality":null,)"
      R"("Province":null,"StreetAddress":null,"PostalCode":null,"SerialNumber":"","CommonName":"",)"
      R"("Names":null,"ExtraNames":null},)"
      R"("subject":{"Country":null,"Organization":null,"OrganizationalUnit":null,"Locality":null,)"
      R"("Province":null,"StreetAddress":null,"PostalCode":null,"SerialNumber":"",)"
      R"("CommonName":"Public Key: abc","Names":null,"ExtraNames":null},)"
      R"("not_before":"0001-01-01T00:00:00Z","not_after":"0001-01-01T00:00:00Z"})");
  m.Subject.Country = {"DE"};
  // The identifier is written as an array of numbers under "Type", next to its "Value".
  m.Subject.Names = {NameAttribute{{2, 5, 4, 6}, "DE"}};
  m.DNSNames = {"a.example"};
  Json j = record::ToJsonValue(m);
  EXPECT_EQ(j["subject"]["Names"],
            record::ParseJsonOrThrow(R"([{"Type":[2,5,4,6],"Value":"DE"}])"));
  EXPECT_EQ(j["dns_names"], record::ParseJsonOrThrow(R"(["a.example"])"));
}

// Metadata that was never set is left out completely, while an empty policy id and description are
// still written as "".
TEST(OAuthClient, MetadataLeftOutWhenAbsent) {
  OAuthClient c{.ClientID = "c1", .ClientSecret = "s", .ClientRedirectURI = "http://r"};
  EXPECT_EQ(
      record::ToJson(c),
      R"({"client_id":"c1","secret":"s","redirect_uri":"http://r","policy_id":"","description":""})");
  // A request may carry an "api_model" object of its own beside the client's members, and its
  // metadata is read like a session's.
  auto req = record::DecodeJson<NewClientRequest>(
      R"({"api_model":{"x":1},"redirect_uri":"http://r","api_id":"a1","meta_data":{"orv_developer_id":"d"}})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->APIID, "a1");
  EXPECT_EQ(req->MetaData["orv_developer_id"], "d");
}

// These members have to come through decoding and encoding unchanged, because a session sent back
// to the gateway without them would lose its settings. The limit checks the same for a member
// nested inside an access right.
TEST(SessionState, MembersOnlyTheGatewayReadsSurviveARoundTrip) {
  auto s = DecodeSession(R"({"rsa_certificate_id":"c9","enable_http_signature_validation":true,
                             "enable_detail_recording":true,"access_rights":{"a1":{"limit":{"rate":2}}}})");
  ASSERT_TRUE(s) << s.error().message;
  Json j = record::ParseJsonOrThrow(s->MarshalJSON(OneApi));
  EXPECT_EQ(j["rsa_certificate_id"], "c9");
  EXPECT_EQ(j["enable_http_signature_validation"], true);
  EXPECT_EQ(j["enable_detail_recording"], true);
  EXPECT_EQ(j["access_rights"]["a1"]["limit"]["rate"], 2);
}

// A client id and secret in the body are ignored without an error, and neither shows up when the
// request is written again.
TEST(NewClientRequest, TheGatewayChoosesTheClientIdAndSecret) {
  auto req = record::DecodeJson<NewClientRequest>(
      R"({"client_id":"taken","secret":"mine","redirect_uri":"http://r","policy_id":"p1"})");
  ASSERT_TRUE(req);
  EXPECT_TRUE(req->ClientID.empty());
  EXPECT_TRUE(req->ClientSecret.empty());
  EXPECT_EQ(req->PolicyID, "p1");
  // "api_model" and "description" are written even when empty, whereas the unset API id and
  // metadata are left out.
  EXPECT_EQ(record::ToJson(*req),
            R"({"api_model":{},"redirect_uri":"http://r","policy_id":"p1","description":""})");
}

}  // namespace
}  // namespace orv::dashboard::keys
