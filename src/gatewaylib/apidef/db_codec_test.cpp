/*
 * Exercises EncodeForDB and DecodeFromDB directly on definitions built in memory, without BSON or
 * a fixture. The tests cover the Base64 form of map keys and JSON schemas, entries stored before
 * keys were encoded, and the filling of Auth and AuthConfigs from each other. Both calls change
 * the definition in place, so the tests look at the encoded state first and then decode the same
 * object.
 */
#include <gtest/gtest.h>

#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::apidef {
namespace {

// Must match the text logged by the codec exactly. If the two drift apart, the check for zero
// lines would pass without proving anything.
constexpr const char* kLegacyLine = "Couldn't Decode, leaving as it may be legacy...";

// Gives each version a Name equal to its key, the state that decoding is expected to restore.
APIDefinition WithVersions(std::initializer_list<const char*> names) {
  APIDefinition def;
  for (const char* n : names) {
    VersionInfo v;
    v.Name = n;
    def.VersionData.Versions[n] = v;
  }
  return def;
}

TEST(DBCodec, VersionNamesAndCertificateKeysAreStoredInBase64AndReadBack) {
  APIDefinition def = WithVersions({"Default", "v1.0"});
  def.UpstreamCertificates["*.example.com"] = "cert";
  def.PinnedPublicKeys["$host"] = "pin";
  def.EncodeForDB();
  ASSERT_EQ(def.VersionData.Versions.size(), 2u);
  // The version's Name follows its key into Base64, so the two agree in storage as well.
  EXPECT_EQ(def.VersionData.Versions.at("RGVmYXVsdA==").Name, "RGVmYXVsdA==");
  EXPECT_EQ(def.VersionData.Versions.at("djEuMA==").Name, "djEuMA==");
  EXPECT_EQ(def.UpstreamCertificates.at("Ki5leGFtcGxlLmNvbQ=="), "cert");
  EXPECT_EQ(def.PinnedPublicKeys.at("JGhvc3Q="), "pin");

  // Capture starts after encoding, so only lines logged while decoding are counted.
  test_support::LogCapture log;
  def.DecodeFromDB();
  EXPECT_EQ(def.VersionData.Versions.at("Default").Name, "Default");
  EXPECT_EQ(def.VersionData.Versions.at("v1.0").Name, "v1.0");
  EXPECT_EQ(def.UpstreamCertificates.at("*.example.com"), "cert");
  EXPECT_EQ(def.PinnedPublicKeys.at("$host"), "pin");
  EXPECT_EQ(log.Count(kLegacyLine), 0);
}

TEST(DBCodec, KeysStoredBeforeEncodingSurviveWithOneLogLineEach) {
  // "first" has five characters, which is not a whole number of Base64 groups, so it is kept as it
  // stands. The other key decodes to "Default", and its stale Name is then overwritten from the
  // decoded key.
  APIDefinition stored = WithVersions({"first", "RGVmYXVsdA=="});
  stored.VersionData.Versions.at("RGVmYXVsdA==").Name = "stale";
  stored.UpstreamCertificates["plain.example.com"] = "cert";
  test_support::LogCapture log;
  stored.DecodeFromDB();
  EXPECT_EQ(stored.VersionData.Versions.at("first").Name, "first");
  EXPECT_EQ(stored.VersionData.Versions.at("Default").Name, "Default");
  EXPECT_EQ(stored.UpstreamCertificates.at("plain.example.com"), "cert");
  EXPECT_EQ(log.Count(kLegacyLine), 2);  // "first" and the certificate host
}

TEST(DBCodec, AbsentMapsBecomeEmptyMaps) {
  APIDefinition def;
  // Keys are rebuilt into a map that starts empty rather than null, so even an absent map comes
  // out as {} in both directions.
  def.EncodeForDB();
  EXPECT_EQ(record::ToJson(def.UpstreamCertificates), "{}");
  EXPECT_EQ(record::ToJson(def.VersionData.Versions), "{}");
  APIDefinition read;
  read.DecodeFromDB();
  EXPECT_EQ(record::ToJson(read.PinnedPublicKeys), "{}");
}

TEST(DBCodec, SchemasTravelAsBase64) {
  struct Case {
    const char* schema;  // JSON of the schema before storing
    const char* stored;  // schema_b64 in storage
  };
  const Case cases[] = {
      {R"({"type":"object"})", "eyJ0eXBlIjoib2JqZWN0In0="},
      {"null", "bnVsbA=="},
  };
  for (const auto& c : cases) {
    APIDefinition def = WithVersions({"v"});
    ValidatePathMeta entry;
    entry.Schema = record::ParseJsonOrThrow(c.schema);
    def.VersionData.Versions.at("v").ExtendedPaths.ValidateJSON = {entry};
    def.EncodeForDB();
    // "dg==" is Base64 for the version name "v".
    const auto& stored = def.VersionData.Versions.at("dg==").ExtendedPaths.ValidateJSON.at(0);
    EXPECT_EQ(stored.SchemaB64, c.stored);
    // In storage the schema lives only in its Base64 text. A null schema still gets text, the
    // encoded word "null", and so reads back as null.
    EXPECT_TRUE(stored.Schema.is_null());
    def.DecodeFromDB();
    const auto& read = def.VersionData.Versions.at("v").ExtendedPaths.ValidateJSON.at(0);
    EXPECT_EQ(read.Schema, record::ParseJsonOrThrow(c.schema));
    EXPECT_EQ(read.SchemaB64, "");
  }
}

TEST(DBCodec, AnUnreadableStoredSchemaLeavesTheSchemaAsItWas) {
  // Each input stops at a different stage: the space and "!" are outside the Base64 alphabet, "not
  // json" decodes but does not parse, and 5 parses but is neither an object nor null.
  for (const char* b64 : {"", "not base64!", "bm90IGpzb24=" /* "not json" */, "NQ==" /* 5 */}) {
    APIDefinition def = WithVersions({"dg=="});
    ValidatePathMeta entry;
    entry.Schema = record::ParseJsonOrThrow(R"({"kept":true})");
    entry.SchemaB64 = b64;
    def.VersionData.Versions.at("dg==").ExtendedPaths.ValidateJSON = {entry};
    def.DecodeFromDB();
    const auto& read = def.VersionData.Versions.at("v").ExtendedPaths.ValidateJSON.at(0);
    EXPECT_EQ(read.Schema, record::ParseJsonOrThrow(R"({"kept":true})")) << b64;
    // The Base64 text is cleared even when it could not be used.
    EXPECT_EQ(read.SchemaB64, "") << b64;
  }
}

TEST(DBCodec, AuthAndAuthConfigsAreKeptInStep) {
  // Storing: an auth without a header name is replaced by the "authToken" method's settings.
  APIDefinition def;
  // Set to show that Auth is replaced as a whole, not merged: this value must not survive.
  def.Auth.ParamName = "dropped";
  def.AuthConfigs["authToken"].AuthHeaderName = "Authorization";
  def.EncodeForDB();
  EXPECT_EQ(def.Auth.AuthHeaderName, "Authorization");
  EXPECT_EQ(def.Auth.ParamName, "");

  APIDefinition no_token;
  no_token.Auth.ParamName = "dropped";
  no_token.EncodeForDB();
  EXPECT_EQ(record::ToJson(no_token.Auth), record::ToJson(AuthConfig{}));

  APIDefinition with_header;
  // A header name of its own protects Auth from being replaced, even though an "authToken" entry
  // exists.
  with_header.Auth.AuthHeaderName = "X-Key";
  with_header.AuthConfigs["authToken"].AuthHeaderName = "Authorization";
  with_header.EncodeForDB();
  EXPECT_EQ(with_header.Auth.AuthHeaderName, "X-Key");

  // Reading: missing "authToken" and "jwt" entries are filled from auth; others stay.
  APIDefinition read;
  read.Auth.AuthHeaderName = "X-Key";
  read.DecodeFromDB();
  EXPECT_EQ(read.AuthConfigs.at("authToken").AuthHeaderName, "X-Key");
  EXPECT_EQ(read.AuthConfigs.at("jwt").AuthHeaderName, "X-Key");

  APIDefinition partly;
  partly.Auth.AuthHeaderName = "X-Key";
  // Only missing entries are added, so this "jwt" entry keeps its header while "authToken" is
  // copied from Auth.
  partly.AuthConfigs["jwt"].AuthHeaderName = "X-JWT";
  partly.DecodeFromDB();
  EXPECT_EQ(partly.AuthConfigs.at("authToken").AuthHeaderName, "X-Key");
  EXPECT_EQ(partly.AuthConfigs.at("jwt").AuthHeaderName, "X-JWT");
}

}  // namespace
}  // namespace orv::gatewaylib::apidef
