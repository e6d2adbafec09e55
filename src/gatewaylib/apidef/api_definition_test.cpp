/*
 * Checks that an API definition keeps its content when read from JSON, written back, and carried
 * through the BSON bytes the store holds. The round-trip tests follow one path: fixture text is
 * decoded into a definition, optionally encoded for storage, turned into bytes and back, and
 * compared as parsed JSON so that spacing does not matter. The other tests fix the stored names
 * and types, how null and missing members are treated, and what a refused body leaves behind. The
 * fixture path is relative, so the working directory must contain testdata.
 */
#include "gatewaylib/apidef/api_definition.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/record/json_text.hpp"
#include "platform/docstore/bson.hpp"
#include "platform/docstore/json.hpp"
#include "platform/docstore/record_codec.hpp"

namespace orv::gatewaylib::apidef {
namespace {

namespace ds = platform::docstore;

// A file that cannot be opened gives an empty string rather than an error, which is why the first
// test asserts on the text before parsing it.
std::string FullDefinitionText() {
  std::ifstream in("testdata/full_definition.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A refused body fails the test without ending it, and the definition is still returned with
// whatever members were applied.
APIDefinition Decode(std::string_view text) {
  APIDefinition def;
  auto st = record::FromJson(text, def);
  EXPECT_TRUE(st.has_value()) << st.error().message;
  return def;
}

// Through BSON bytes, as the store keeps a document.
APIDefinition ThroughStore(const APIDefinition& def) {
  auto doc = ds::DecodeBson(ds::EncodeBson(ds::ToDocument(def)));
  EXPECT_TRUE(doc.has_value());
  auto back = ds::FromDocument<APIDefinition>(*doc);
  EXPECT_TRUE(back.has_value()) << back.error().message;
  return *back;
}

TEST(APIDefinitionJson, FullDefinitionRoundTripsMemberForMember) {
  const std::string text = FullDefinitionText();
  ASSERT_FALSE(text.empty());
  const auto want = record::ParseJsonOrThrow(text);
  const std::string out = record::ToJson(Decode(text));
  // Every member of the fixture comes back with its value, null and [] and {} kept apart, and
  // nothing more is written.
  EXPECT_EQ(record::ParseJsonOrThrow(out), want) << out;
  EXPECT_NE(out.find(R"("name":"Orders \u003cv2\u003e \u0026 more #shop")"), std::string::npos);
  EXPECT_NE(out.find(R"("CORS":{"enable":true)"), std::string::npos);
  EXPECT_NE(out.find(R"("extended_paths":{})"), std::string::npos);
  EXPECT_NE(out.find(R"("data_source_config":{"method":"GET","url":"http://x"})"),
            std::string::npos);
}

TEST(APIDefinitionJson, FullDefinitionRoundTripsThroughTheStoredForm) {
  const std::string text = FullDefinitionText();
  APIDefinition def = Decode(text);
  // The first pass skips EncodeForDB, so a loss here comes from the document mapping or BSON and
  // not from the key encoding.
  EXPECT_EQ(record::ParseJsonOrThrow(record::ToJson(ThroughStore(def))),
            record::ParseJsonOrThrow(text));

  // Equality after both conversions depends on the fixture. DecodeFromDB adds missing "authToken"
  // and "jwt" entries, turns null key maps into empty ones, and sets each version's name from its
  // key, so the fixture must already have that shape.
  def.EncodeForDB();
  APIDefinition back = ThroughStore(def);
  back.DecodeFromDB();
  EXPECT_EQ(record::ParseJsonOrThrow(record::ToJson(back)), record::ParseJsonOrThrow(text));
}

TEST(APIDefinitionJson, StoredNamesAndForms) {
  APIDefinition def = Decode(FullDefinitionText());
  def.EncodeForDB();
  ds::Document doc = ds::ToDocument(def);
  EXPECT_EQ(doc.front().key, "_id");
  EXPECT_EQ(doc.Get("_id")->type(), ds::Type::kObjectId);
  EXPECT_FALSE(doc.Has("id"));
  // The stored member name differs from the usual spelling by one letter. Correcting it in the
  // record would change the stored form, and this pair of checks would fail.
  EXPECT_EQ(doc.Get("jwt_identit_base_field")->AsString(), "sub");
  EXPECT_FALSE(doc.Has("jwt_identity_base_field"));
  EXPECT_TRUE(doc.Get("CORS")->IsDocument());
  const auto& transport = doc.Get("proxy")->AsDocument().Get("transport")->AsDocument();
  EXPECT_TRUE(transport.Get("sslforcecommonnamecheck")->AsBool());
  EXPECT_FALSE(transport.Has("ssl_force_common_name_check"));
  // Null and an empty list stay distinct in the store too: one list is kept as null, the other as
  // an array.
  EXPECT_TRUE(doc.Get("certificates")->IsNull());
  EXPECT_TRUE(doc.Get("client_certificates")->IsArray());
  EXPECT_EQ(doc.Get("jwt_issued_at_validation_skew")->type(), ds::Type::kInt64);

  const auto& versions = doc.Get("version_data")->AsDocument().Get("versions")->AsDocument();
  ASSERT_TRUE(versions.Has("djEuMA=="));  // "v1.0"
  // This key is Base64 for "Default", as EncodeForDB leaves it.
  const auto& stored_default = versions.Get("RGVmYXVsdA==")->AsDocument();
  // JSON may shorten an empty path set to {}, but the stored form names every list with a null
  // value. Adding a list to the set changes the count below.
  const auto& empty_paths = stored_default.Get("extended_paths")->AsDocument();
  EXPECT_EQ(empty_paths.size(), 21u);  // every list stored, even when empty
  for (const auto& f : empty_paths) EXPECT_TRUE(f.value.IsNull()) << f.key;

  const auto& check = doc.Get("uptime_tests")->AsDocument().Get("check_list")->AsArray();
  EXPECT_EQ(check.at(0).AsDocument().Get("timeout")->AsInt64(), 2000000000);
  const auto& fields = doc.Get("graphql")->AsDocument().Get("type_field_configurations")->AsArray();
  const auto& source = fields.at(0).AsDocument().Get("data_source")->AsDocument();
  // JSON shows these settings as an object, while the store holds them as binary.
  EXPECT_EQ(source.Get("data_source_config")->type(), ds::Type::kBinary);
  EXPECT_TRUE(fields.at(1).AsDocument().Get("mapping")->IsNull());
}

TEST(APIDefinitionJson, EmptyIdIsLeftOutAndReadsAsEmpty) {
  APIDefinition def = Decode(R"({"name": "n"})");
  EXPECT_FALSE(def.Id.Valid());
  const std::string out = record::ToJson(def);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // nothing, and so no id, is written before the name.
  EXPECT_EQ(out.rfind(R"({"name":"n","slug":"")", 0), 0u) << out;
  EXPECT_FALSE(Decode(R"({"id": null})").Id.Valid());
  EXPECT_FALSE(Decode(R"({"id": ""})").Id.Valid());
}

TEST(APIDefinitionJson, NeverSetListsAndMapsAreNull) {
  // A default definition must write null here, not [] or {}, so that a list never set can be told
  // from one that was emptied.
  const auto j = record::ParseJsonOrThrow(record::ToJson(APIDefinition{}));
  for (const char* key : {"client_certificates", "upstream_certificates", "auth_configs", "tags",
                          "allowed_ips", "config_data", "response_processors"}) {
    EXPECT_TRUE(j.at(key).is_null()) << key;
  }
  // An auth method's settings always carry the signature settings.
  EXPECT_EQ(
      j.at("auth").at("signature"),
      record::ParseJsonOrThrow(R"({"algorithm":"","header":"","secret":"",)"
                               R"("allowed_clock_skew":0,"error_code":0,"error_message":""})"));
}

TEST(APIDefinitionJson, WrongTypeIsRefusedNamingTheMemberAndTheRestApplied) {
  struct Case {
    const char* body;
    const char* member;
  };
  // In each case the bad member comes before the outer "slug", so a kept slug proves that reading
  // went on after the error. 4294967296 is 2^32, one more than an unsigned 32-bit integer can
  // hold. For nested members the message must name the inner one, such as "listen_path", not just
  // "proxy".
  const Case cases[] = {
      {R"({"name": 5, "slug": "kept"})", "name"},
      {R"({"proxy": {"listen_path": [], "target_url": "kept"}, "slug": "kept"})", "listen_path"},
      {R"({"listen_port": 4294967296, "slug": "kept"})", "listen_port"},
      {R"({"jwt_expires_at_validation_skew": -1, "slug": "kept"})",
       "jwt_expires_at_validation_skew"},
      {R"({"tags": "a", "slug": "kept"})", "tags"},
      {R"({"version_data": {"versions": {"v": {"global_size_limit": "x"}}}, "slug": "kept"})",
       "global_size_limit"},
  };
  for (const auto& c : cases) {
    APIDefinition def;
    auto st = record::FromJson(c.body, def);
    ASSERT_FALSE(st.has_value()) << c.body;
    EXPECT_NE(st.error().message.find(c.member), std::string::npos) << st.error().message;
    EXPECT_EQ(def.Slug, "kept") << c.body;
  }
}

TEST(APIDefinitionJson, ATruncatedBodyChangesNothing) {
  const std::string text = FullDefinitionText();
  // Dropping the last two characters removes the closing brace even when the file ends with a
  // newline. Unlike a wrong type, broken syntax must leave the definition untouched, however late
  // in the text it appears.
  for (std::size_t cut : {std::size_t{1}, text.size() / 2, text.size() - 2}) {
    APIDefinition def;
    def.Name = "before";
    EXPECT_FALSE(record::FromJson(std::string_view(text).substr(0, cut), def).has_value());
    EXPECT_EQ(def.Name, "before") << cut;
    EXPECT_TRUE(def.VersionData.Versions.IsNull()) << cut;
  }
}

TEST(APIDefinitionStore, MigratedTypeFieldConfigurationsReadAndWriteBackUnchanged) {
  // The form the migration command writes: a binary JSON text as the data source's settings,
  // and a null mapping.
  ds::Array entries{
      ds::Document{{"type_name", "Query"},
                   {"field_name", "users"},
                   {"mapping", ds::Document{{"disabled", true}, {"path", "a.b"}}},
                   {"data_source",
                    ds::Document{{"kind", "HTTPJSONDataSource"},
                                 {"data_source_config", ds::Binary{0, R"({"url":"http://x"})"}}}}},
      ds::Document{{"type_name", "User"},
                   {"field_name", "posts"},
                   {"mapping", ds::Value()},
                   {"data_source",
                    ds::Document{{"kind", "HTTPJSONDataSource"},
                                 {"data_source_config", ds::Binary{0, R"({"url":"http://x"})"}}}}}};
  ds::Document stored{{"name", "first"},
                      {"graphql", ds::Document{{"type_field_configurations", entries}}}};
  // The document holds only two members, so this also shows that missing members do not make the
  // read fail.
  auto def = ds::FromDocument<APIDefinition>(stored);
  ASSERT_TRUE(def.has_value()) << def.error().message;
  def->DecodeFromDB();
  const auto& tfc = def->GraphQL.TypeFieldConfigurations;
  ASSERT_EQ(tfc.size(), 2u);
  EXPECT_EQ(tfc[0].TypeName, "Query");
  ASSERT_TRUE(tfc[0].Mapping.has_value());
  EXPECT_EQ(tfc[0].Mapping->Path, "a.b");
  EXPECT_FALSE(tfc[1].Mapping.has_value());
  EXPECT_EQ(record::ToJson(tfc[0].DataSource),
            R"({"kind":"HTTPJSONDataSource","data_source_config":{"url":"http://x"}})");

  def->EncodeForDB();
  ds::Document again = ds::ToDocument(*def);
  const auto& written = again.Get("graphql")->AsDocument().Get("type_field_configurations");
  // The whole array is compared, so the null mapping must be written again as null and the
  // settings as the same binary text.
  EXPECT_EQ(*written, ds::Value(entries)) << ds::ToExtendedJson(*written);
}

}  // namespace
}  // namespace orv::gatewaylib::apidef
