#include "identitybroker/backends/mongo_backend.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/quelp/profile.hpp"
#include "lib/record/json_text.hpp"
#include "platform/docstore/connect/connect.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"
#include "tests/support/mongo_standin.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::identitybroker::backends {
namespace {

namespace docstore = platform::docstore;

// The profile store on the embedded engine and on the stand-in MongoDB server over the wire.
class MongoBackendTest : public ::testing::TestWithParam<std::string> {
 protected:
  static std::string StoreUrl(const std::string& dir) {
    if (GetParam() != "standin") return "embedded:" + dir;
    // Static, so the server starts once per process; a failed start is remembered too, and later
    // tests then fail on the empty URL without trying again.
    static std::string why;
    static std::unique_ptr<orv::test::MongoStandIn> standin =
        orv::test::MongoStandIn::Start({}, &why);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void. SetUp stops the test when it sees the empty URL.
    EXPECT_TRUE(standin) << "stand-in MongoDB did not start: " << why;
    if (!standin) return "";
    static int databases = 0;
    // The process id and a running counter give names such as profiles4711_0 and profiles4711_1,
    // so the counts in one test do not see documents of another.
    return standin->Url("profiles" + std::to_string(::getpid()) + "_" +
                        std::to_string(databases++));
  }
  void SetUp() override {
    const std::string url = StoreUrl(dir_.path());
    ASSERT_FALSE(url.empty());
    auto client = docstore::Connect(url, {});
    ASSERT_TRUE(client) << client.error().message;
    client_ = *client;
    db_ = client_->GetDatabase("");
    store_ = std::make_unique<MongoBackend>(db_, std::string(ProfilesCollectionName));
  }
  quelp::Profile Make(std::string id, std::string org, std::string name = "n") {
    quelp::Profile p;
    p.ID = std::move(id);
    p.OrgID = std::move(org);
    p.Name = std::move(name);
    // A nested object and a list of mixed types, so a round trip shows that the free-form
    // configuration keeps its structure.
    p.ProviderConfig = record::ParseJsonOrThrow(R"({"Hosts":{"a":"1"},"List":[1,"x"]})");
    p.ProviderConstraints = {"example.com", "g"};
    return p;
  }
  std::int64_t CountStored(const docstore::Document& filter) {
    auto n = db_->GetCollection(ProfilesCollectionName)->Count(filter);
    EXPECT_TRUE(n);
    // A failed count gives -1, which matches no expected count.
    return n ? *n : -1;
  }

  // Declared first and so destroyed last: the store, database and client members are released
  // before the directory goes.
  test_support::TempDir dir_;
  std::shared_ptr<docstore::Client> client_;
  std::shared_ptr<docstore::Database> db_;
  std::unique_ptr<MongoBackend> store_;
};

TEST_P(MongoBackendTest, SetKeyReplacesInPlaceLeavingOneDocument) {
  test_support::CapturedEntries captured(log::Own());
  ASSERT_TRUE(store_->SetKey("p1", "o1", Make("p1", "o1", "first")));
  ASSERT_TRUE(store_->SetKey("p1", "o1", Make("p1", "o1", "second")));
  // Counted by ID alone, so a second document would show up whatever its organisation.
  EXPECT_EQ(CountStored({{"ID", "p1"}}), 1);
  quelp::Profile got;
  ASSERT_TRUE(store_->GetKey("p1", "o1", got));
  EXPECT_EQ(got.Name, "second");
  EXPECT_EQ(got.ProviderConfig, Make("p1", "o1").ProviderConfig);
  EXPECT_EQ(captured.Count("error setting profile in mongo"), 0);
}

TEST_P(MongoBackendTest, UniqueIdsRefuseASecondOrganisationsProfileOfTheSameId) {
  // The index has to exist before the writes, as it is what makes the second one fail: the filter
  // for p1 in o2 finds nothing, and the insert that follows collides with the p1 of o1.
  ASSERT_TRUE(store_->EnsureUniqueIDs());
  ASSERT_TRUE(store_->SetKey("p1", "o1", Make("p1", "o1", "first")));
  EXPECT_FALSE(store_->SetKey("p1", "o2", Make("p1", "o2", "intruder")));
  quelp::Profile got;
  // The empty organisation looks p1 up by id alone, which would also find a profile written by o2.
  ASSERT_TRUE(store_->GetKey("p1", "", got));
  EXPECT_EQ(got.OrgID, "o1");
  EXPECT_EQ(got.Name, "first");
  EXPECT_EQ(CountStored({{"ID", "p1"}}), 1);
}

TEST_P(MongoBackendTest, StoredDocumentUsesFieldNamesAndLowerCaseConstraints) {
  ASSERT_TRUE(store_->SetKey("p1", "o1", Make("p1", "o1")));
  // Reads the document past the store, since GetKey would decode it and hide the member names used
  // in the collection.
  auto doc = db_->GetCollection(ProfilesCollectionName)->FindOne({{"ID", "p1"}});
  ASSERT_TRUE(doc);
  const auto* constraints = doc->Get("ProviderConstraints");
  ASSERT_NE(constraints, nullptr);
  ASSERT_TRUE(constraints->IsDocument());
  EXPECT_TRUE(constraints->AsDocument().Has("domain"));
  EXPECT_TRUE(constraints->AsDocument().Has("group"));
  const auto* config = doc->Get("ProviderConfig");
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(config->IsDocument()) << "configuration stored as an embedded document";
}

TEST_P(MongoBackendTest, GetKeyMissOrOtherOrganisationIsNotFoundAndLeavesTarget) {
  test_support::CapturedEntries captured(log::Own());
  ASSERT_TRUE(store_->SetKey("p1", "o1", Make("p1", "o1", "kept")));
  quelp::Profile target;
  target.Name = "untouched";
  // One key that does not exist and one that exists under another organisation; both must look the
  // same to the caller.
  for (auto [key, org] : {std::pair{"absent", ""}, std::pair{"p1", "o2"}}) {
    auto got = store_->GetKey(key, org, target);
    ASSERT_FALSE(got) << key << "/" << org;
    EXPECT_TRUE(docstore::IsNotFound(got.error()));
    EXPECT_EQ(target.Name, "untouched");
  }
  // Each of the two misses logs one entry, as GetKeyJson treats not found like other read errors.
  EXPECT_EQ(captured.Count("error reading profile from mongo"), 2);
  ASSERT_TRUE(store_->GetKey("p1", "", target));
  EXPECT_EQ(target.Name, "kept");
}

TEST_P(MongoBackendTest, GetAllScopesByOrganisationUnlessEmpty) {
  ASSERT_TRUE(store_->SetKey("p1", "o1", Make("p1", "o1")));
  ASSERT_TRUE(store_->SetKey("p2", "o2", Make("p2", "o2")));
  ASSERT_TRUE(store_->SetKey("p3", "o1", Make("p3", "o1")));
  EXPECT_EQ(store_->GetAll("").size(), 3u);
  auto o1 = store_->GetAll("o1");
  // p1 and p3 belong to o1, p2 to o2.
  ASSERT_EQ(o1.size(), 2u);
  for (const auto& text : o1) {
    quelp::Profile p;
    ASSERT_TRUE(p.UnmarshalBinary(text));
    EXPECT_EQ(p.OrgID, "o1");
  }
  EXPECT_TRUE(store_->GetAll("nobody").empty());
}

TEST_P(MongoBackendTest, DeleteKeyRemovesOnlyTheScopedProfile) {
  test_support::CapturedEntries captured(log::Own());
  ASSERT_TRUE(store_->SetKey("p1", "o1", Make("p1", "o1")));
  // The filter asks for p1 in o2 and matches nothing, which this store reports as an error; the
  // profile stays for the delete below.
  auto wrong_org = store_->DeleteKey("p1", "o2");
  ASSERT_FALSE(wrong_org);
  EXPECT_TRUE(docstore::IsNotFound(wrong_org.error()));
  EXPECT_EQ(captured.Count("removing profile"), 1);
  ASSERT_TRUE(store_->DeleteKey("p1", "o1"));
  EXPECT_EQ(CountStored({}), 0);
}

// These strings are what StoreUrl compares: "standin" selects the server, another value the
// embedded engine.
INSTANTIATE_TEST_SUITE_P(Engines, MongoBackendTest, ::testing::Values("embedded", "standin"));

}  // namespace
}  // namespace orv::identitybroker::backends
