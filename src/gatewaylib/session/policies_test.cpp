/*
 * Tests the file loader, the dashboard loader and SyncPolicies through real temporary files and a
 * stub HTTP server. The cases centre on all-or-nothing loading: a bad policy, a bad body or a
 * refusal must give no map and leave the nonce alone, and a failed sync must leave the installed
 * map alone. The nonce, node id, re-login hook and installed policies are process-wide, so the
 * order of steps within a test matters.
 */
#include "gatewaylib/session/policies.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "gatewaylib/config/node_registration.hpp"
#include "gatewaylib/config/service_nonce.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::session {
namespace {

constexpr const char* kId1 = "5f1a2b3c4d5e6f7081920a1b";
constexpr const char* kId2 = "5f1a2b3c4d5e6f7081920a1c";

TEST(PolicyFiles, WholeFilesOnly) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/policies.json";
  struct Case {
    const char* name;
    const char* text;
    bool loads;
  } cases[] = {
      {"good", R"({"p1": {"rate": 10, "per": 60, "access_rights": {"a1": {"api_name": "A",
           "api_id": "a1", "versions": ["Default"]}}}})",
       true},
      {"not JSON", "p1: {}", false},
      {"wrong type inside", R"({"p1": {"rate": "fast"}})", false},
      {"not an object", "[1]", false},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader opens the file.
    std::ofstream(path, std::ios::trunc) << c.text;
    // A fresh capture for each case keeps the expected count at 0 or 1 instead of adding up over
    // the table.
    test_support::LogCapture log;
    auto loaded = LoadPoliciesFromFile(path);
    EXPECT_EQ(loaded.has_value(), c.loads) << c.name;
    EXPECT_EQ(log.Count("Couldn't unmarshal policies"), c.loads ? 0 : 1) << c.name;
    if (loaded) {
      EXPECT_EQ(loaded->at("p1").Rate, 10);
      EXPECT_EQ(loaded->at("p1").AccessRights.at("a1").APIName, "A");
    }
  }
  // A file that cannot be opened gives no map, just as one that does not decode.
  EXPECT_FALSE(LoadPoliciesFromFile(dir.path() + "/missing.json"));
}

TEST(PolicyNodeApi, StoredFormIdsDuplicatesAndNonce) {
  // Two policies with different "_id" values share the id "explicit". The capitalised "Nonce" and
  // "Message" keys exercise the case-folded lookup, and "apiname" and "apiid" are the stored
  // spelling of the access rights.
  std::string body = std::string(R"({"Status": "OK", "Nonce": "pn-1", "Message": [
      {"_id": ")") + kId1 +
                     R"(", "id": "explicit", "org_id": "o1", "rate": 5,
       "access_rights": {"a1": {"apiname": "A", "apiid": "a1", "versions": ["v1"]}}},
      {"_id": ")" + kId2 +
                     R"(", "id": "explicit", "org_id": "o1", "rate": 7}]})";
  test_support::HttpStub dashboard;
  dashboard.On("GET", "/system/policies", {.body = body});
  // Gives the first request a known nonce, so that the value sent can be told from the value the
  // reply brings.
  config::SetServiceNonce("before");
  config::SetNodeID("node-1");
  int relogins = 0;
  config::SetReLoginHook([&relogins] { ++relogins; });

  test_support::LogCapture log;
  auto explicit_ids =
      LoadPoliciesFromDashboard(dashboard.url() + "/system/policies", "ns", true);
  ASSERT_TRUE(explicit_ids);
  ASSERT_EQ(explicit_ids->size(), 1u);
  EXPECT_EQ(explicit_ids->at("explicit").Rate, 5);  // the first of duplicates
  EXPECT_EQ(log.Count("Skipping policy, new item has a duplicate ID"), 1);
  const auto& right = explicit_ids->at("explicit").AccessRights.at("a1");
  EXPECT_EQ(right.APIName, "A");
  EXPECT_EQ(right.APIID, "a1");
  EXPECT_EQ(right.AllowanceScope, "");
  EXPECT_EQ(config::ServiceNonce(), "pn-1");
  auto sent = dashboard.Requests().at(0);
  EXPECT_EQ(sent.Header("X-Orv-Nonce"), "before");
  EXPECT_EQ(sent.Header("X-Orv-Nodeid"), "node-1");
  EXPECT_EQ(sent.Header("Authorization"), "ns");

  // The same body without explicit ids: the two hex ids differ, so both policies are kept where
  // the first call kept one. This request must carry "pn-1", the nonce stored by the first.
  auto by_stored_id =
      LoadPoliciesFromDashboard(dashboard.url() + "/system/policies", "ns", false);
  ASSERT_TRUE(by_stored_id);
  EXPECT_EQ(by_stored_id->size(), 2u);
  EXPECT_EQ(by_stored_id->at(kId2).ID, kId2);
  EXPECT_EQ(dashboard.Requests().at(1).Header("X-Orv-Nonce"), "pn-1");

  EXPECT_EQ(relogins, 0);
  // A refusal asks the node to register again.
  struct Case {
    int status;
    const char* body;
    const char* logged;
    int relogins;
  } failures[] = {
      {403, "go away", "Policy request login failure, Response was: go away", 1},
      {200, "garbage", "Failed to decode policy body", 0},
      {200, R"({"Message": [{"_id": "x", "rate": "fast"}], "Nonce": "z"})",
       "Failed to decode policy body", 0},
  };
  for (const auto& c : failures) {
    // Reset for each case because the hook adds to the same counter.
    relogins = 0;
    test_support::HttpStub failing({.status = c.status, .body = c.body});
    test_support::LogCapture failure_log;
    EXPECT_FALSE(LoadPoliciesFromDashboard(failing.url() + "/system/policies", "ns", true))
        << c.body;
    EXPECT_EQ(failure_log.Count(c.logged), 1) << failure_log.Text();
    EXPECT_EQ(config::ServiceNonce(), "pn-1");
    EXPECT_EQ(relogins, c.relogins) << c.body;
  }
  // The hook refers to a local counter, so it has to be removed before the test returns.
  config::SetReLoginHook(nullptr);
  config::SetNodeID("");
}

TEST(PolicySync, InstallsOnlyWhatWasFound) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/policies.json";
  std::ofstream(path) << R"({"p1": {"rate": 1}, "p2": {"rate": 2}})";
  config::Config conf;
  conf.Policies.PolicyRecordName = path;
  auto synced = SyncPolicies(conf);
  ASSERT_TRUE(synced);
  EXPECT_EQ(*synced, 2u);
  EXPECT_EQ(Policies()->size(), 2u);

  // The file now fails to decode, so the sync reports an error and the two policies installed
  // above must survive it.
  std::ofstream(path, std::ios::trunc) << "not json";
  EXPECT_FALSE(SyncPolicies(conf));
  EXPECT_EQ(Policies()->size(), 2u);  // kept

  conf.Policies.PolicyRecordName.clear();
  // The fallback of 99 tells an error apart from a successful sync that found 0.
  EXPECT_EQ(SyncPolicies(conf).value_or(99), 0u);
  conf.Policies.PolicySource = "service";
  // The connection string is still unset, so the sync fails before any request is made.
  EXPECT_FALSE(SyncPolicies(conf));
  EXPECT_EQ(Policies()->size(), 2u);
}

}  // namespace
}  // namespace orv::gatewaylib::session
