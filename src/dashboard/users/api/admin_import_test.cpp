/*
 * Posts import bodies to the admin routes for organisations, APIs and policies, then compares both
 * the answer and the stored documents with what was sent. An organisation import carries one
 * document and answers with its id in Meta. API and policy imports carry a list and answer with a
 * map from entry to true or false, so a refused entry does not stop its neighbours. A body that
 * cannot be decoded, or an API definition past the limits, is refused as a whole. The tests count
 * documents, so they need collections that start empty.
 */
#include <gtest/gtest.h>

#include <map>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/users/organisation.hpp"
#include "gatewaylib/apidef/definition_limits.hpp"
#include "lib/record/json_text.hpp"
#include "platform/docstore/record_codec.hpp"
#include "tests/support/dashboard/api_fixture.hpp"

namespace orv::dashboard::users {
namespace {

class AdminImports : public testing::ApiTest {
 protected:
  // The stored documents of the policies collection, by object id.
  static std::map<std::string, record::Json> StoredPolicies() {
    // Keyed by id so that tests can look a policy up directly. Two documents with the same id
    // would collapse into one entry, the later one winning.
    std::map<std::string, record::Json> out;
    for (const auto& doc : Stored(keys::kPoliciesCollection)) {
      record::Json json = platform::docstore::ValueToJson(platform::docstore::Value(doc));
      // The id may come out as {"$oid":"..."} or as a plain string. Both forms end up as the bare
      // string key.
      out[json["_id"].is_object() ? json["_id"].value("$oid", "") : json.value("_id", "")] = json;
    }
    return out;
  }
};

// Both spellings of an id, a plain hex string and the {"$oid":...} object, must lead to a document
// that can be read back under that same id.
TEST_F(AdminImports, OrganisationsKeepTheirIds) {
  const std::string id = "5f5e100000000000000000ab";
  struct Case {
    std::string body;
    std::string stored_id;
  } cases[] = {
      {R"({"owner_name":"Plain","id":")" + id + "\"}", id},
      {R"({"owner_name":"Oid","id":{"$oid":"5f5e100000000000000000ac"}})",
       "5f5e100000000000000000ac"},
  };
  for (const auto& c : cases) {
    auto a = Admin("POST", "/organisations/import", c.body);
    ExpectOK(a, "Org imported");
    EXPECT_EQ(a.json["Meta"], c.stored_id) << c.body;
    OrganisationDocument back;
    ASSERT_TRUE(back.GetById(c.stored_id)) << c.body;
  }
  // The same id again, or a custom domain already taken, is refused.
  ExpectError(Admin("POST", "/organisations/import", cases[0].body), 403,
              "Failed to save new Org object to DB");
  // This organisation has no id of its own, so the next refusal can come from nothing but the
  // repeated cname.
  ASSERT_EQ(Admin("POST", "/organisations/import", R"({"owner_name":"D","cname":"d.test"})").status,
            200);
  ExpectError(Admin("POST", "/organisations/import", R"({"owner_name":"E","cname":"d.test"})"), 403,
              "Failed to save new Org object to DB");
  EXPECT_TRUE(ClusterNotices().empty());
}

// An empty id is accepted. Meta stays empty in the answer, so the count in the store is what
// proves that the document was written.
TEST_F(AdminImports, OrganisationWithoutIdGetsOneAndAnEmptyMeta) {
  auto a = Admin("POST", "/organisations/import", R"({"owner_name":"NoId","id":""})");
  ExpectOK(a, "Org imported");
  EXPECT_EQ(a.json["Meta"], "");
  EXPECT_EQ(Stored(kOrganisationsCollection).size(), 1u);
}

// Ids of a wrong length, a wrong alphabet or a wrong type get the same answer as text that is not
// JSON, because they all fail while the body is decoded.
TEST_F(AdminImports, MalformedOrganisationBodies) {
  for (const char* body : {R"({"id":"5f5e100000000000000000a"})",  // 23 characters
                           R"({"id":{"$oid":"xyz"}})", R"({"id":5})", "not json"}) {
    ExpectError(Admin("POST", "/organisations/import", body), 403, "Request body malformed");
  }
  EXPECT_TRUE(Stored(kOrganisationsCollection).empty());
}

TEST_F(AdminImports, ApisKeepTheirIdsAndReportEachEntry) {
  const std::string first = "5f5e100000000000000000b1";
  // Three entries: a1 with a plain id, a2 with the same id in the $oid form, and a3 with an id of
  // its own. The clash must be found across the two spellings. The extra "pages" member must not
  // disturb the import.
  const std::string body =
      R"({"apis":[{"api_definition":{"id":")" + first +
      R"(","api_id":"a1","org_id":"o1","name":"One","proxy":{"listen_path":"/one/"}}},)"
      R"({"api_definition":{"id":{"$oid":")" +
      first +
      R"("},"api_id":"a2","org_id":"o1","name":"Clash"}},)"
      R"({"api_definition":{"id":{"$oid":"5f5e100000000000000000b3"},"api_id":"a3","org_id":"o1",)"
      R"("name":"Three"}}],"pages":7})";
  auto a = Admin("POST", "/apis/import", body);
  ExpectOK(a, "APIs imported");
  // The map is keyed by api_id, not by document id, which is why a1 and a2 can report different
  // results for one shared id. Two true entries match the two stored documents below.
  EXPECT_EQ(a.json["Meta"], (record::Json{{"a1", true}, {"a2", false}, {"a3", true}}));
  auto stored = Stored(std::string(apis::kApisCollection));
  ASSERT_EQ(stored.size(), 2u);

  // An api_id that another stored API already has is refused too.
  auto again =
      Admin("POST", "/apis/import",
            R"({"apis":[{"api_definition":{"id":"5f5e100000000000000000b4","api_id":"a1"}}]})");
  EXPECT_EQ(again.json["Meta"], (record::Json{{"a1", false}}));

  // An empty list is a valid import, and Meta must then be an empty object and not null.
  auto empty = Admin("POST", "/apis/import", R"({"apis":[]})");
  ExpectOK(empty, "APIs imported");
  EXPECT_EQ(empty.json["Meta"], record::Json::object());
  ExpectError(Admin("POST", "/apis/import",
                    R"({"apis":[{"api_definition":{"id":"5f5e100000000000000000b"}}]})"),
              403, "Request body malformed");

  // One definition past the limits: nothing of the request is stored.
  std::string versions;
  // The loop runs up to and including kMaxVersions, which gives one entry too many. With the limit
  // of 1000 named in the message, the names run from v0 to v1000, so 1001 entries.
  for (std::size_t i = 0; i <= gatewaylib::apidef::kMaxVersions; ++i) {
    versions += (i ? ",\"v" : "\"v") + std::to_string(i) + "\":{}";
  }
  // The first entry, a5, is within the limits and comes before the oversized a6. The count staying
  // at 2 afterwards shows that the limits are checked for the whole list before the first write.
  ExpectError(
      Admin("POST", "/apis/import",
            R"({"apis":[{"api_definition":{"id":"5f5e100000000000000000b5","api_id":"a5"}},)"
            R"({"api_definition":{"id":"5f5e100000000000000000b6","api_id":"a6",)"
            R"("version_data":{"versions":{)" +
                versions + "}}}}]}"),
      400,
      "API object validation failed: 'api_definition.version_data.versions' holds more than "
      "1000 entries");
  EXPECT_EQ(Stored(std::string(apis::kApisCollection)).size(), 2u);
}

TEST_F(AdminImports, PoliciesKeepTheirIdsAndConvertTheirAccessRights) {
  const std::string gold = "5f5e100000000000000000c1";
  const std::string bare = "5f5e100000000000000000c2";
  // Gold's id appears twice, first as "Gold" and last as "Again". The first is stored and the
  // second refused, but both write to the same key in Meta, so the answer says false for a policy
  // that exists.
  const std::string body = R"({"Data":[
      {"_id":")" + gold + R"(","name":"Gold","org_id":"o1","rate":10,"per":60,"tags":["t"],
       "access_rights":{"k1":{"apiname":"Orders","apiid":"a1","versions":["Default"],
                              "allowed_urls":[{"url":"/x","methods":["GET"]}],
                              "restricted_types":[{"name":"Query","fields":["secret"]}]}}},
      {"_id":{"$oid":")" + bare +
                           R"("},"name":"Bare","org_id":"o1"},
      {"_id":")" + gold + R"(","name":"Again","org_id":"o1"}],"Pages":3})";
  auto a = Admin("POST", "/policies/import", body);
  ExpectOK(a, "Policies imported");
  // The later of two entries with one id stands: it was refused.
  EXPECT_EQ(a.json["Meta"], (record::Json{{gold, false}, {bare, true}}));
  EXPECT_TRUE(ClusterNotices().empty());

  auto stored = StoredPolicies();
  // The size is asserted before the lookups because operator[] on the map would add an empty entry
  // for a missing id and hide the loss.
  ASSERT_EQ(stored.size(), 2u);
  const record::Json& g = stored[gold];
  EXPECT_EQ(g["name"], "Gold");
  EXPECT_EQ(g["rate"], 10);
  EXPECT_EQ(g["tags"], record::Json::array({"t"}));
  ASSERT_EQ(g["access_rights"].size(), 1u) << record::DumpJson(g);
  const record::Json& right = g["access_rights"]["k1"];
  EXPECT_EQ(right["apiname"], "Orders");
  EXPECT_EQ(right["apiid"], "a1");
  EXPECT_EQ(right["versions"], record::Json::array({"Default"}));
  EXPECT_EQ(right["allowed_urls"][0]["url"], "/x");
  EXPECT_EQ(right["restricted_types"][0]["fields"], record::Json::array({"secret"}));
  // Members left out of the imported right are still stored: the limit as null, the allowance
  // scope as an empty string.
  EXPECT_TRUE(right["limit"].is_null()) << record::DumpJson(right);
  EXPECT_EQ(right["allowance_scope"], "");
  // No access rights in the import form: an empty map, not null.
  EXPECT_EQ(stored[bare]["access_rights"], record::Json::object());

  // The policy reads back as any other.
  keys::Policy back;
  ASSERT_TRUE(back.GetByID(gold, "o1"));
  EXPECT_EQ(back.AccessRights.at("k1").APIName, "Orders");
  // The stored null must come back as an absent optional, not as a limit filled with zeros.
  EXPECT_FALSE(back.AccessRights.at("k1").Limit.has_value());

  // An id already stored is refused; the others of the same import are still stored.
  auto next = Admin("POST", "/policies/import",
                    R"({"Data":[{"_id":")" + bare +
                        R"(","name":"Copy"},)"
                        R"({"_id":"5f5e100000000000000000c3","name":"New"}]})");
  ExpectOK(next, "Policies imported");
  EXPECT_EQ(next.json["Meta"], (record::Json{{bare, false}, {"5f5e100000000000000000c3", true}}));
  // The refused copy must not have overwritten the stored policy, so the old name is still there.
  EXPECT_EQ(StoredPolicies()[bare]["name"], "Bare");
}

// Results are keyed by the id as it was sent, so an entry with an empty id is reported under the
// empty key.
TEST_F(AdminImports, PolicyWithoutIdIsStoredUnderAnEmptyMetaKey) {
  auto a = Admin("POST", "/policies/import", R"({"Data":[{"_id":"","name":"NoId"}]})");
  ExpectOK(a, "Policies imported");
  EXPECT_EQ(a.json["Meta"], (record::Json{{"", true}}));
  EXPECT_EQ(StoredPolicies().size(), 1u);

  auto empty = Admin("POST", "/policies/import", R"({"Data":[]})");
  ExpectOK(empty, "Policies imported");
  EXPECT_EQ(empty.json["Meta"], record::Json::object());
}

// Besides bad ids, this covers wrong types further in: a number as apiname, a list as
// access_rights, a string as rate, and a single object where Data must be a list.
TEST_F(AdminImports, MalformedPolicyBodies) {
  const char* bodies[] = {
      R"({"Data":[{"_id":"5f5e100000000000000000c"}]})",  // 23 characters
      R"({"Data":[{"_id":{"$oid":"xyz"}}]})",
      R"({"Data":[{"_id":"5f5e100000000000000000c4","access_rights":{"k":{"apiname":5}}}]})",
      R"({"Data":[{"_id":"5f5e100000000000000000c5","access_rights":[]}]})",
      R"({"Data":[{"_id":"5f5e100000000000000000c6","rate":"fast"}]})",
      R"({"Data":{"_id":"5f5e100000000000000000c7"}})",
      "not json",
  };
  for (const char* body : bodies) {
    ExpectError(Admin("POST", "/policies/import", body), 403, "Request body malformed");
  }
  // Decoding covers the whole body before the first write, so none of these requests leaves a
  // policy behind.
  EXPECT_TRUE(StoredPolicies().empty());
}

}  // namespace
}  // namespace orv::dashboard::users
