// The list's sort and search paths on a MongoDB server without collations and on the
// restricted kind (the stand-in server of the tests).
#include <gtest/gtest.h>

#include <algorithm>

#include "config/global.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/services/mongo.hpp"
#include "tests/support/mongo_standin.hpp"

namespace orv::dashboard::apis {
namespace {

// The server options differ by test, so there is no SetUp: each test calls Start itself, as its
// first step.
class ApiListsOnStandIn : public ::testing::Test {
 protected:
  void Start(const test::MongoStandIn::Options& options) {
    std::string why;
    standin_ = test::MongoStandIn::Start(options, &why);
    ASSERT_TRUE(standin_) << why;
    config::SetGlobal([&](config::Config& c) {
      c = config::Config{};
      c.MongoURL = standin_->Url("dashboard");
    });
    auto st = services::Store().ConnectWithDefaultDatabase();
    ASSERT_TRUE(st) << st.error().message;
    // Inserted out of order and in mixed case: a plain byte order would put "Beta" before "alpha",
    // which the sort test would notice.
    for (const char* name : {"gamma", "alpha", "Beta"}) {
      ApiDefinition api;
      api.APIDefinition.Name = name;
      api.APIDefinition.APIID = name;
      api.APIDefinition.OrgID = "org1";
      ASSERT_TRUE(api.Add(false));
    }
  }
  void TearDown() override { services::Store().SetDB(nullptr); }

  static std::vector<std::string> Names(std::string_view sort, std::string_view query) {
    ApiDefinitions list;
    auto st = list.GetOrgApis(nullptr, "org1", sort, query);
    EXPECT_TRUE(st) << (st ? "" : st.error().message);
    std::vector<std::string> out;
    for (const auto& api : list.Apis) out.push_back(api.APIDefinition.Name);
    return out;
  }

  // The same list read page by page, `size` definitions a page.
  static std::vector<std::string> PagedNames(std::string_view sort, std::int64_t size) {
    std::vector<std::string> out;
    std::int64_t count = -1;
    // A count of -1 means not yet known, so the first page is read in any case. With three names
    // and size 2 the slices are [0,2) and [2,3), and start 4 ends the loop.
    for (std::int64_t start = 0; count < 0 || start < count; start += size) {
      ApiDefinitions page;
      auto st = page.GetOrgApisPage(nullptr, "org1", sort, "", [&](std::int64_t n) {
        count = n;
        return ListSlice{std::min(start, n), std::min(start + size, n)};
      });
      EXPECT_TRUE(st) << (st ? "" : st.error().message);
      // After a failed read the count may still be -1, and the loop would not end.
      if (!st) break;
      for (const auto& api : page.Apis) out.push_back(api.APIDefinition.Name);
    }
    return out;
  }

  std::unique_ptr<test::MongoStandIn> standin_;
};

TEST_F(ApiListsOnStandIn, WithoutCollationsNamesAreSortedHereIgnoringCase) {
  Start({.version = "3.2.0", .restricted = false});
  using NameList = std::vector<std::string>;
  EXPECT_EQ(Names("name", ""), (NameList{"alpha", "Beta", "gamma"}));
  EXPECT_EQ(Names("-name", ""), (NameList{"gamma", "Beta", "alpha"}));
  EXPECT_EQ(Names("my_name", ""), (NameList{"alpha", "Beta", "gamma"}));
  for (std::string_view sort : {"name", "-name", "my_name", ""}) {
    EXPECT_EQ(PagedNames(sort, 2), Names(sort, "")) << sort;
  }
}

TEST_F(ApiListsOnStandIn, TheRestrictedKindSearchesNamesAsLiteralText) {
  Start({.version = "4.0.0", .restricted = true});
  EXPECT_EQ(Names("", "lph"), std::vector<std::string>{"alpha"});
  // As patterns, "(" would be an error and ".*" would match every name, so an empty result without
  // an error shows that both were taken as text.
  EXPECT_TRUE(Names("", "(").empty());
  EXPECT_TRUE(Names("", ".*").empty());
}

}  // namespace
}  // namespace orv::dashboard::apis
