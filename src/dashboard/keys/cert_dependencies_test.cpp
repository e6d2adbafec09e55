/*
 * Tests the listing and removal of a certificate against a real store, once with a write that
 * succeeds and once with one that fails part-way. The fixture stores API definitions and can ask
 * whether a stored one still names the certificate. For the failing case, CutShortCollection wraps
 * the real collection, so the code under test meets an error while part of its write is truly
 * stored.
 */
#include "dashboard/keys/cert_dependencies.hpp"

#include <gtest/gtest.h>

#include "dashboard/services/store_access.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::keys {
namespace {

namespace docstore = platform::docstore;
using docstore::Document;

// The real collection, except that a bulk write stores only its first `written` operations
// and then fails, as an ordered write that meets a failure does.
class CutShortCollection : public docstore::Collection {
 public:
  CutShortCollection(std::shared_ptr<docstore::Collection> inner, std::size_t written)
      : inner_(std::move(inner)), written_(written) {}

  Result<docstore::BulkResult> BulkWrite(const std::vector<docstore::WriteModel>& models) override {
    // The minimum keeps the range inside the list when `written` exceeds its size. With `written`
    // at 1 and two models, only the first is passed on.
    std::vector<docstore::WriteModel> first(models.begin(),
                                            models.begin() + std::min(written_, models.size()));
    // An error from the real collection is returned as it is; otherwise the write reports a
    // failure even if all its models were stored.
    if (auto done = inner_->BulkWrite(first); !done) return done;
    return Fail("E11000 duplicate key error", ErrorKind::kAlreadyExists);
  }

  // The remaining operations go straight to the real collection, so reading back after the failed
  // write shows what was really stored.
  const std::string& name() const override { return inner_->name(); }
  Result<std::vector<Document>> Find(const Document& f, const docstore::FindOptions& o) override {
    return inner_->Find(f, o);
  }
  Result<std::int64_t> Count(const Document& f, const docstore::CountOptions& o) override {
    return inner_->Count(f, o);
  }
  Result<std::vector<docstore::Value>> Distinct(std::string_view k, const Document& f) override {
    return inner_->Distinct(k, f);
  }
  Result<docstore::Value> InsertOne(Document d) override { return inner_->InsertOne(std::move(d)); }
  Result<std::vector<docstore::Value>> InsertMany(std::vector<Document> d) override {
    return inner_->InsertMany(std::move(d));
  }
  Result<docstore::UpdateResult> UpdateOne(const Document& f, const Document& u, bool up) override {
    return inner_->UpdateOne(f, u, up);
  }
  Result<docstore::UpdateResult> UpdateMany(const Document& f, const Document& u,
                                            bool up) override {
    return inner_->UpdateMany(f, u, up);
  }
  Result<docstore::UpdateResult> ReplaceOne(const Document& f, const Document& r,
                                            bool up) override {
    return inner_->ReplaceOne(f, r, up);
  }
  Result<std::int64_t> DeleteOne(const Document& f) override { return inner_->DeleteOne(f); }
  Result<std::int64_t> DeleteMany(const Document& f) override { return inner_->DeleteMany(f); }
  Result<Document> FindAndModify(const docstore::FindAndModifyRequest& r) override {
    return inner_->FindAndModify(r);
  }
  Result<std::unique_ptr<docstore::Cursor>> Aggregate(
      const std::vector<Document>& p, const docstore::AggregateOptions& o) override {
    return inner_->Aggregate(p, o);
  }
  Status CreateIndex(const docstore::IndexSpec& s) override { return inner_->CreateIndex(s); }
  Status DropIndex(std::string_view n) override { return inner_->DropIndex(n); }
  Result<std::vector<docstore::IndexSpec>> ListIndexes() override { return inner_->ListIndexes(); }
  Status Drop() override { return inner_->Drop(); }

 private:
  std::shared_ptr<docstore::Collection> inner_;
  std::size_t written_;
};

class CertificateDependencies : public users::testing::StoreTest {
 protected:
  // Stores an API after `edit` has filled in its certificates, and returns the id it has once
  // added.
  std::string NewApi(const std::string& name,
                     const std::function<void(gatewaylib::apidef::APIDefinition&)>& edit) {
    apis::ApiDefinition api;
    api.APIDefinition.Name = name;
    api.APIDefinition.OrgID = kOrg;
    edit(api.APIDefinition);
    EXPECT_TRUE(api.Add(true));
    return api.APIDefinition.APIID;
  }
  // Uses the return value of RemoveCertificate as the test, on a copy that is never saved, so the
  // store stays unchanged. Pinned keys do not count, as RemoveCertificate passes them by.
  bool StillNames(const std::string& api_id) {
    apis::ApiDefinition api;
    EXPECT_TRUE(api.GetApiByAPIID(kOrg, api_id));
    auto def = api.APIDefinition;
    return RemoveCertificate(def, kCert);
  }

  static constexpr const char* kOrg = "5e9d9544a1dcd60001d0ed20";
  // The certificate id itself begins with the organisation id, followed by 64 characters, which
  // makes 88 in all.
  const std::string kCert = std::string(kOrg) + std::string(64, 'c');
};

TEST_F(CertificateDependencies, ListedPerEntryAndRemovedFromEveryPlaceButPinnedKeys) {
  const std::string a = NewApi("A", [&](auto& d) {
    d.ClientCertificates = {kCert, "other"};
    d.UpstreamCertificates = {{"one.example", kCert}, {"two.example", kCert}};
    // The pin holds the same text as the certificate id, so a removal that touched pinned keys
    // would show up at the end of the test.
    d.PinnedPublicKeys = {{"one.example", kCert}};
  });
  const std::string b = NewApi("B", [&](auto& d) { d.Certificates = {kCert}; });

  auto apis = OrgApisForCertificates(kOrg, true);
  ASSERT_EQ(apis.size(), 2u);
  auto deps = GetCertDependencies(kOrg, kCert, apis);
  // The organisation id appears twice in a row here, once as the prefix of KeyCert and once within
  // kCert.
  EXPECT_EQ(deps.KeyCert, std::string(kOrg) + kCert);
  EXPECT_EQ(deps.ClientCertApis, std::vector<std::string>{a});
  // API A names the certificate for two upstream hosts, so it is listed twice.
  EXPECT_EQ(deps.UpstreamCertApis, (std::vector<std::string>{a, a}));
  EXPECT_EQ(deps.UpstreamCertApiNames, (std::vector<std::string>{"A", "A"}));

  auto coll = services::OpenCollection(apis::kApisCollection);
  ASSERT_TRUE(coll);
  auto removal = RemoveCertificateFromApis(**coll, apis, kCert);
  ASSERT_TRUE(removal.status);
  // Both lists are sorted because `written` follows the order in which the definitions were read,
  // which need not be the order of creation.
  std::sort(removal.written.begin(), removal.written.end());
  auto want = std::vector<std::string>{a, b};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removal.written, want);
  EXPECT_FALSE(StillNames(a));
  EXPECT_FALSE(StillNames(b));
  apis::ApiDefinition stored;
  ASSERT_TRUE(stored.GetApiByAPIID(kOrg, a));
  EXPECT_EQ(stored.APIDefinition.ClientCertificates, (record::NullableList<std::string>{"other"}));
  EXPECT_EQ(stored.APIDefinition.PinnedPublicKeys.size(), 1u);
}

TEST_F(CertificateDependencies, AWriteCutShortReportsOnlyWhatWasStored) {
  // This API names another certificate, so it is read with the rest but must not take a place in
  // the write.
  NewApi("Unrelated", [](auto& d) { d.ClientCertificates = {"other"}; });
  NewApi("First", [&](auto& d) { d.ClientCertificates = {kCert}; });
  NewApi("Second", [&](auto& d) { d.Certificates = {kCert}; });
  auto apis = OrgApisForCertificates(kOrg, true);
  ASSERT_EQ(apis.size(), 3u);
  // The order the write takes is the order the definitions were read in.
  std::vector<std::string> naming;
  for (const auto& api : apis) {
    // Works on a copy, so that `apis` still names the certificate when it is passed to the removal
    // below.
    auto def = api.APIDefinition;
    if (RemoveCertificate(def, kCert)) naming.push_back(def.APIID);
  }
  // Stops the test here unless both entries exist, since naming[0] and naming[1] are used below.
  ASSERT_EQ(naming.size(), 2u);

  auto inner = services::OpenCollection(apis::kApisCollection);
  ASSERT_TRUE(inner);
  // Lets one of the two replacements through: naming[0] is stored without the certificate, and
  // naming[1] keeps it.
  CutShortCollection cut(*inner, 1);
  auto removal = RemoveCertificateFromApis(cut, apis, kCert);
  ASSERT_FALSE(removal.status);
  EXPECT_EQ(removal.written, std::vector<std::string>{naming[0]});
  EXPECT_FALSE(StillNames(naming[0]));
  EXPECT_TRUE(StillNames(naming[1]));
}

}  // namespace
}  // namespace orv::dashboard::keys
