#pragma once
// The engines the behaviour suite runs against: the embedded engine (always), the
// stand-in MongoDB server over the wire (when Debian's mockupdb and mongomock are there),
// and a real MongoDB when ORV_TEST_MONGO_URL names one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/docstore/connect/connect.hpp"
#include "platform/docstore/json.hpp"
#include "tests/support/mongo_standin.hpp"

namespace orv::platform::docstore::testing {

inline Document D(std::string_view json) {
  auto d = DocumentFromJson(json);
  EXPECT_TRUE(d.has_value()) << json;
  return d ? *d : Document{};
}

inline std::vector<Document> Ds(std::string_view json_array) {
  auto v = ValueFromJson(json_array);
  EXPECT_TRUE(v && v->IsArray()) << json_array;
  std::vector<Document> out;
  if (v && v->IsArray()) {
    for (const auto& e : v->AsArray()) out.push_back(e.AsDocument());
  }
  return out;
}

// What the stand-in (mongomock) does not implement; tests of these skip it, saying so.
enum class Feature { kTextSearch, kCollation, kDateArithmetic };

inline std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

class EngineTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    engine_ = GetParam();
    ConnectOptions options;
    options.connect_timeout = std::chrono::milliseconds(5000);
    std::string url;
    if (engine_ == "embedded") {
      dir_ = std::filesystem::temp_directory_path() / UniqueName("orv_docstore_");
      url = "embedded:" + dir_.string();
    } else if (engine_ == "standin") {
      static std::string why;
      static std::unique_ptr<orv::test::MongoStandIn> standin =
          orv::test::MongoStandIn::Start({}, &why);
      // Its packages are part of the setup, so a stand-in that does not start is a failure.
      ASSERT_TRUE(standin) << "stand-in MongoDB did not start: " << why;
      url = standin->Url(UniqueName("t"));
    } else {
      const char* env = std::getenv("ORV_TEST_MONGO_URL");
      if (!env || !*env) GTEST_SKIP() << "ORV_TEST_MONGO_URL names no MongoDB server";
      url = env;
    }
    auto client = Connect(url, options);
    ASSERT_TRUE(client.has_value()) << client.error().message;
    client_ = *client;
    db_ = client_->GetDatabase(engine_ == "mongodb" ? UniqueName("orv_test_") : "");
  }

  void TearDown() override {
    if (db_ && engine_ != "embedded") (void)db_->Drop();
    db_.reset();
    client_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool Has(Feature f) const {
    (void)f;  // the stand-in implements none of them
    return engine_ != "standin";
  }

  std::shared_ptr<Collection> Coll(const std::string& name) { return db_->GetCollection(name); }

  std::string engine_;
  std::filesystem::path dir_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<Database> db_;
};

#define ORV_REQUIRE_FEATURE(f)                                               \
  if (!Has(f)) GTEST_SKIP() << "the stand-in server does not implement " #f; \
  static_assert(true)

#define ORV_ENGINES(Suite)                                                                      \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values("embedded", "standin", "mongodb"), \
                           [](const auto& info) { return info.param; })

}  // namespace orv::platform::docstore::testing
