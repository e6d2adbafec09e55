#pragma once
// Tests of the users subsystem on a real embedded store in a temporary directory, with the
// change notices collected and a low bcrypt cost.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/global.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/notices.hpp"
#include "dashboard/users/password.hpp"
#include "dashboard/users/store_access.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::dashboard::users::testing {

class StoreTest : public ::testing::Test {
 protected:
  // The store the test runs on: an embedded one in the test's folder unless a test asks for
  // another engine.
  virtual std::string StoreUrl() { return "embedded:" + dir_.path() + "/store"; }

  void SetUp() override {
    const std::string url = StoreUrl();
    config::SetGlobal([&](config::Config& c) {
      c = config::Config{};
      c.MongoURL = url;
      c.PageSize = 10;
    });
    auto st = services::Store().ConnectWithDefaultDatabase();
    ASSERT_TRUE(st) << st.error().message;
    SetBcryptCostForTesting(4);
    SetUINoticePublisher([this](const UINotice& n) {
      std::lock_guard lock(mu_);
      ui_notices_.push_back(n.Type + "|" + n.Message + "|" + n.OrgID);
    });
    SetClusterNoticePublisher([this](std::string_view command, std::string_view payload) {
      std::lock_guard lock(mu_);
      cluster_notices_.push_back(std::string(command) + "|" + std::string(payload));
    });
  }
  void TearDown() override {
    SetUINoticePublisher(nullptr);
    SetClusterNoticePublisher(nullptr);
    SetBcryptCostForTesting(0);
    services::Store().SetDB(nullptr);
  }

  static void Configure(const std::function<void(config::Config&)>& edit) {
    config::SetGlobal(edit);
  }
  // The stored documents of a collection, as the engine holds them.
  static std::vector<docstore::Document> Stored(std::string_view collection,
                                                const docstore::Document& filter = {}) {
    auto coll = OpenCollection(collection);
    EXPECT_TRUE(coll);
    auto docs = (*coll)->Find(filter);
    EXPECT_TRUE(docs);
    return docs ? *docs : std::vector<docstore::Document>{};
  }
  std::vector<std::string> UINotices() {
    std::lock_guard lock(mu_);
    return ui_notices_;
  }
  std::vector<std::string> ClusterNotices() {
    std::lock_guard lock(mu_);
    return cluster_notices_;
  }

 private:
  test_support::TempDir dir_;
  std::mutex mu_;
  std::vector<std::string> ui_notices_;
  std::vector<std::string> cluster_notices_;
};

// The store test with a real Redis server, started once per suite and emptied before each
// test; the process-wide session connection points at it.
class RedisStoreTest : public StoreTest {
 protected:
  static void SetUpTestSuite() { redis_ = new test_support::RedisServer(); }
  static void TearDownTestSuite() {
    delete redis_;
    redis_ = nullptr;
  }

  void SetUp() override {
    StoreTest::SetUp();
    redis_->Command({"FLUSHALL"});
  }

  // Applies `edit` after the Redis address of the suite, then connects RedisConn anew.
  static void ConfigureWithRedis(const std::function<void(config::Config&)>& edit) {
    const int port = redis_->port();
    Configure([&](config::Config& c) {
      c.RedisHost = "127.0.0.1";
      c.RedisPort = port;
      edit(c);
    });
    services::RedisConn.Connect();
  }

  static inline test_support::RedisServer* redis_ = nullptr;
};

}  // namespace orv::dashboard::users::testing
