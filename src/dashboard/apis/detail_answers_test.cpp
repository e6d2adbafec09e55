#include "dashboard/apis/detail_answers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dashboard/apis/store_access.hpp"
#include "tests/support/dashboard/store_fixture.hpp"
#include "tests/support/local_zone.hpp"

namespace orv::dashboard::apis {
namespace {

using platform::docstore::Document;
using test_support::LocalZone;

std::shared_ptr<const std::string> AnswerText(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

TEST(DetailAnswerMemo, GivesAnAnswerOnlyForTheBytesItWasMadeOf) {
  LocalZone zone("UTC");
  DetailAnswerMemo memo(1 << 20);
  const ObjectId id = ObjectId::New();
  memo.Keep("k", "stored bytes", id, CreatedAtOffset(id), AnswerText("answer"));
  ASSERT_NE(memo.Find("k", "stored bytes"), nullptr);
  EXPECT_EQ(*memo.Find("k", "stored bytes"), "answer");
  for (std::string_view other : {"stored byteS", "stored bytes ", "stored byte", ""}) {
    EXPECT_EQ(memo.Find("k", other), nullptr) << other;
  }
  EXPECT_EQ(memo.Find("other", "stored bytes"), nullptr);

  // Kept again under the same key, the new entry takes the old one's place.
  memo.Keep("k", "new bytes", id, CreatedAtOffset(id), AnswerText("new answer"));
  EXPECT_EQ(memo.Find("k", "stored bytes"), nullptr);
  EXPECT_EQ(*memo.Find("k", "new bytes"), "new answer");
  EXPECT_EQ(memo.bytes(), 1u + 9 + 10);  // key, stored bytes, answer
}

// Stored bytes the store hands out again as one string: that string is the entry's from the
// first time it matched, and another string matches by its bytes alone.
TEST(DetailAnswerMemo, TellsStoredStringsByTheirBytes) {
  LocalZone zone("UTC");
  DetailAnswerMemo memo(1 << 20);
  const ObjectId id = ObjectId::New();
  memo.Keep("k", "stored bytes", id, CreatedAtOffset(id), AnswerText("answer"));
  auto read = std::make_shared<const std::string>("stored bytes");
  ASSERT_NE(memo.Find("k", read), nullptr);
  EXPECT_EQ(*memo.Find("k", read), "answer");
  auto read_again = std::make_shared<const std::string>("stored bytes");
  EXPECT_NE(memo.Find("k", read_again), nullptr);
  EXPECT_NE(memo.Find("k", read), nullptr) << "either string of the same bytes";
  for (std::string other : {"stored byteS", "stored bytes ", ""}) {
    EXPECT_EQ(memo.Find("k", std::make_shared<const std::string>(other)), nullptr) << other;
  }
  EXPECT_EQ(memo.Find("other", read), nullptr);
  EXPECT_EQ(memo.bytes(), 1u + 12 + 6);
}

TEST(DetailAnswerMemo, AnotherLocalZoneMissesTheKeptAnswer) {
  DetailAnswerMemo memo(1 << 20);
  const ObjectId id = ObjectId::New();
  {
    LocalZone zone("UTC");
    memo.Keep("k", "doc", id, CreatedAtOffset(id), AnswerText("answer"));
    EXPECT_NE(memo.Find("k", "doc"), nullptr);
  }
  LocalZone zone("EST5");
  EXPECT_EQ(memo.Find("k", "doc"), nullptr);
}

TEST(DetailAnswerMemo, HoldsAtMostItsBoundDroppingTheLeastRecentlyUsed) {
  LocalZone zone("UTC");
  // Each entry: a one-byte key, 100 stored bytes, 99 answer bytes; an eighth of the bound.
  DetailAnswerMemo memo(1600);
  const ObjectId id = ObjectId::New();
  const std::string stored(100, 'x');
  auto keep = [&](const std::string& key) {
    memo.Keep(key, stored, id, CreatedAtOffset(id), AnswerText(std::string(99, 'a')));
  };
  for (const char* key : {"a", "b", "c", "d", "e", "f", "g", "h"}) keep(key);
  EXPECT_EQ(memo.bytes(), 1600u);
  ASSERT_NE(memo.Find("a", stored), nullptr);  // now the most recently used
  keep("i");
  EXPECT_EQ(memo.bytes(), 1600u);
  EXPECT_EQ(memo.Find("b", stored), nullptr);
  for (const char* key : {"a", "c", "d", "e", "f", "g", "h", "i"}) {
    EXPECT_NE(memo.Find(key, stored), nullptr) << key;
  }
  // An entry above an eighth of the bound is not kept, and takes the key's old entry out.
  memo.Keep("a", stored + "x", id, CreatedAtOffset(id), AnswerText(std::string(99, 'a')));
  EXPECT_EQ(memo.Find("a", stored + "x"), nullptr);
  EXPECT_EQ(memo.Find("a", stored), nullptr);
  EXPECT_EQ(memo.bytes(), 1400u);
}

TEST(DetailAnswerMemo, KeysOfDifferentRequestsDiffer) {
  EXPECT_NE(DetailAnswerKey("ab", "c", false), DetailAnswerKey("a", "bc", false));
  EXPECT_NE(DetailAnswerKey("org", "id", false), DetailAnswerKey("org", "id", true));
  EXPECT_NE(DetailAnswerKey("", "1pid", false), DetailAnswerKey("1", "pid", false));
}

class DetailAnswers : public users::testing::StoreTest {
 protected:
  // The answer as the detail made it without kept answers.
  static std::string Fresh(const std::string& org, const std::string& id, bool graph) {
    ApiDefinition api;
    EXPECT_TRUE(api.GetApiByID(org, id));
    api.TransformForGraphql = graph;
    return api.MarshalJSON();
  }
  static std::string Answer(const std::string& org, const std::string& id, bool graph = false) {
    auto answer = DetailAnswer(org, id, graph);
    EXPECT_TRUE(answer) << id;
    return answer ? **answer : std::string();
  }
  static ApiDefinition AddApi(const std::string& name, const std::string& org) {
    ApiDefinition api;
    api.APIDefinition.Name = name;
    api.APIDefinition.OrgID = org;
    api.APIDefinition.APIID = name + "-id";
    api.APIDefinition.Proxy.ListenPath = "/" + name + "/";
    api.APIDefinition.VersionData.Versions["Default"].Name = "Default";
    EXPECT_TRUE(api.Add(false));
    return api;
  }
  static void SetStored(const ObjectId& id, const Document& set) {
    auto coll = services::OpenCollection(kApisCollection);
    ASSERT_TRUE(coll);
    auto updated = (*coll)->UpdateOne(Document{{"_id", id}}, Document{{"$set", set}}, false);
    ASSERT_TRUE(updated);
    ASSERT_EQ(updated->matched, 1);
  }
};

TEST_F(DetailAnswers, FollowTheStoreByteForByte) {
  LocalZone zone("UTC");
  const ApiDefinition api = AddApi("orders", "org1");
  const std::string id = api.APIDefinition.Id.Hex();
  for (const auto& asked : {id, std::string("orders-id")}) {
    for (bool graph : {false, true}) {
      const std::string fresh = Fresh("org1", asked, graph);
      EXPECT_EQ(Answer("org1", asked, graph), fresh);
      EXPECT_EQ(Answer("org1", asked, graph), fresh) << "kept";
      EXPECT_EQ(Answer("", asked, graph), fresh);
    }
  }
  EXPECT_NE(Answer("org1", id, true), Answer("org1", id, false));
  // A kept answer is the same bytes handed out again.
  EXPECT_EQ(DetailAnswer("org1", id, false)->get(), DetailAnswer("org1", id, false)->get());

  // Another organisation never reaches it, kept or not.
  EXPECT_FALSE(DetailAnswer("org2", id, false));
  EXPECT_FALSE(DetailAnswer("org2", "orders-id", false));

  // A write straight to the store.
  SetStored(api.APIDefinition.Id, Document{{"name", "orders renamed"}});
  EXPECT_EQ(Answer("org1", id), Fresh("org1", id, false));
  EXPECT_NE(Answer("org1", id).find("orders renamed"), std::string::npos);

  // Through the model.
  ApiDefinition changed;
  ASSERT_TRUE(changed.GetApiByID("org1", id));
  changed.APIDefinition.Name = "orders v2";
  ASSERT_TRUE(changed.Update());
  EXPECT_NE(Answer("org1", id).find("orders v2"), std::string::npos);
  EXPECT_EQ(Answer("org1", id), Fresh("org1", id, false));

  // The zone of created_at.
  {
    LocalZone est("EST5");
    EXPECT_EQ(Answer("org1", id), Fresh("org1", id, false));
    EXPECT_NE(Answer("org1", id).find("-05:00\""), std::string::npos);
  }
  EXPECT_EQ(Answer("org1", id), Fresh("org1", id, false));

  ASSERT_TRUE(changed.Delete());
  auto gone = DetailAnswer("org1", id, false);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(platform::docstore::IsNotFound(gone.error())) << gone.error().message;
}

// The answer found without waiting is the kept one, only while DetailAnswer would give it.
TEST_F(DetailAnswers, FoundWithoutWaitingOnlyWhileKept) {
  LocalZone zone("UTC");
  const ApiDefinition api = AddApi("payments", "org1");
  const std::string id = api.APIDefinition.Id.Hex();
  for (const auto& asked : {id, std::string("payments-id")}) {
    EXPECT_EQ(KeptDetailAnswer("org1", asked, false), nullptr) << "not asked yet";
    auto made = DetailAnswer("org1", asked, false);
    ASSERT_TRUE(made);
    EXPECT_EQ(KeptDetailAnswer("org1", asked, false), *made) << asked;
    EXPECT_EQ(KeptDetailAnswer("org1", asked, true), nullptr) << "the graph form is not kept";
    EXPECT_EQ(KeptDetailAnswer("org2", asked, false), nullptr);
  }
  SetStored(api.APIDefinition.Id, Document{{"name", "payments renamed"}});
  EXPECT_EQ(KeptDetailAnswer("org1", id, false), nullptr);
  EXPECT_NE(Answer("org1", id).find("payments renamed"), std::string::npos);
  EXPECT_NE(KeptDetailAnswer("org1", id, false), nullptr);
  EXPECT_EQ(KeptDetailAnswer("org1", ObjectId::New().Hex(), false), nullptr);
}

// A stored version key that is not Base64 is kept as it is and logged on each read: such an
// answer is made anew every time.
TEST_F(DetailAnswers, AreNotKeptWhenReadingLogs) {
  const ApiDefinition api = AddApi("legacy", "org1");
  const std::string id = api.APIDefinition.Id.Hex();
  SetStored(api.APIDefinition.Id, Document{{"version_data.versions",
                                            Document{{"not base64!", Document{{"name", "v"}}}}}});
  EXPECT_EQ(Answer("org1", id), Fresh("org1", id, false));
  EXPECT_NE(Answer("org1", id).find("not base64!"), std::string::npos);
  EXPECT_NE(DetailAnswer("org1", id, false)->get(), DetailAnswer("org1", id, false)->get());
}

// With explicit policy ids the answer names the policy the explicit id finds now.
TEST_F(DetailAnswers, FollowThePoliciesTheDefinitionNames) {
  Configure([](config::Config& c) { c.AllowExplicitPolicyID = true; });
  auto policies = services::OpenCollection(kPoliciesCollection);
  ASSERT_TRUE(policies);
  const ObjectId first = ObjectId::New(), second = ObjectId::New();
  ASSERT_TRUE((*policies)->InsertOne(Document{{"_id", first}, {"id", "gold"}, {"org_id", "org1"}}));

  ApiDefinition api;
  api.APIDefinition.OrgID = "org1";
  api.APIDefinition.APIID = "oidc";
  apidef::OIDProviderConfig provider;
  provider.ClientIDs["client"] = first.Hex();
  api.APIDefinition.OpenIDOptions.Providers.push_back(provider);
  ASSERT_TRUE(api.Add(false));
  const std::string id = api.APIDefinition.Id.Hex();
  EXPECT_NE(Answer("org1", id).find(first.Hex()), std::string::npos);
  // Never kept: each answer is made anew.
  EXPECT_NE(DetailAnswer("org1", id, false)->get(), DetailAnswer("org1", id, false)->get());

  ASSERT_TRUE((*policies)->DeleteOne(Document{{"_id", first}}));
  ASSERT_TRUE(
      (*policies)->InsertOne(Document{{"_id", second}, {"id", "gold"}, {"org_id", "org1"}}));
  EXPECT_NE(Answer("org1", id).find(second.Hex()), std::string::npos);
  EXPECT_EQ(Answer("org1", id), Fresh("org1", id, false));

  // Without the switch the stored reference is the answer's.
  Configure([](config::Config& c) { c.AllowExplicitPolicyID = false; });
  EXPECT_NE(Answer("org1", id).find(R"("client":"gold")"), std::string::npos);
}

}  // namespace
}  // namespace orv::dashboard::apis
