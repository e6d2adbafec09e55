/*
 * Checks the configuration record from several sides: JSON in both directions, the defaults,
 * loading from a file, event triggers, the analytics filter, port white-lists, and the key masking
 * that obeys a switch in the record. The record behind Global() is state shared by these tests.
 * The first test needs it untouched, and the two tests that store a record put Config{} back at
 * their end so that later ones start from zeros.
 */
#include "gatewaylib/config/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/config/load.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::config {
namespace {

// A file that cannot be opened gives empty text and no error here, so it is left to the decode of
// that text to fail. The paths passed in are relative, which makes the tests depend on the working
// directory.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Must run before any test stores a record: the first reader sees zeros.
TEST(GatewayConfigGlobal, IsAllZeroUntilStoredAndSnapshotsKeepTheirValues) {
  auto before = Global();
  EXPECT_EQ(before->ListenPort, 0);
  EXPECT_EQ(before->Secret, "");
  EXPECT_EQ(before->TemplatePath, "");
  EXPECT_EQ(record::ToJson(*before), record::ToJson(Config{}));

  Config conf = Default();
  conf.Secret = "one";
  SetGlobal(conf);
  auto held = Global();
  // Changes the record in force while the earlier snapshot is still held. That snapshot has to go
  // on showing "one", so a reader that keeps it sees one consistent record throughout.
  SetGlobal([](Config& c) { c.Secret = "two"; });
  EXPECT_EQ(held->Secret, "one");
  EXPECT_EQ(held->ListenPort, 8080);
  EXPECT_EQ(Global()->Secret, "two");
  EXPECT_EQ(before->Secret, "");
  SetGlobal(Config{});
}

TEST(GatewayConfig, EveryKeyRoundTrips) {
  std::string text = ReadText("testdata/every_key.json");
  auto conf = record::DecodeJson<Config>(text);
  ASSERT_TRUE(conf) << conf.error().message;
  auto written = record::ParseJsonOrThrow(record::ToJson(*conf));
  auto given = record::ParseJsonOrThrow(text);
  // Compares parsed values, so the layout of the file does not matter. A key in the file that no
  // ORV_RECORD pair claims would be missing from the written side and fail here.
  EXPECT_EQ(written, given) << "written: " << record::DumpJson(written, 2);
  // A second pass changes nothing.
  auto again = record::DecodeJson<Config>(record::DumpJson(written));
  ASSERT_TRUE(again);
  EXPECT_EQ(record::ToJson(*again), record::ToJson(*conf));
  EXPECT_EQ(conf->PortWhiteListMap.at("http").Ports, std::vector<int>{9000});
  EXPECT_EQ(conf->LivenessCheck.CheckDuration, std::chrono::seconds(10));
}

TEST(GatewayConfig, DefaultsTable) {
  Config d = Default();
  EXPECT_EQ(d.ListenPort, 8080);
  EXPECT_EQ(d.TemplatePath, "templates");
  EXPECT_EQ(d.AppPath, "apps/");
  EXPECT_EQ(d.MiddlewarePath, "middleware");
  EXPECT_EQ(d.Storage.Type, "redis");
  EXPECT_EQ(d.Storage.Host, "localhost");
  EXPECT_EQ(d.Storage.Port, 6379);
  EXPECT_EQ(d.Storage.MaxIdle, 100);
  EXPECT_EQ(d.CacheStorage.Port, 0);
  EXPECT_EQ(d.DnsCache.TTL, 3600);
  EXPECT_EQ(d.DnsCache.CheckInterval, 60);
  EXPECT_EQ(d.DnsCache.MultipleIPsHandleStrategy, "no_cache");
  EXPECT_EQ(d.Secret, "");
  EXPECT_EQ(d.NodeSecret, "");
  // Every other member is zero: clearing the listed ones gives the zero record.
  d.ListenPort = 0;
  d.TemplatePath = d.AppPath = d.MiddlewarePath = "";
  d.Storage = {};
  d.DnsCache = {};
  // Compared as JSON, so members outside the ORV_RECORD lists, such as OriginalPath, are not
  // covered.
  EXPECT_EQ(record::ToJson(d), record::ToJson(Config{}));
}

TEST(GatewayConfig, LoadFileStartsFromTheDefaults) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/gw.conf";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // LoadFile opens the file. Only the storage host is given: the port must stay 6379, which shows
  // that a nested section is merged over the defaults and does not replace them.
  std::ofstream(path) << R"({"listen_port": 9000, "storage": {"host": "r"}, "unknown": 1})";
  auto conf = LoadFile(path);
  ASSERT_TRUE(conf) << conf.error().message;
  EXPECT_EQ(conf->ListenPort, 9000);
  EXPECT_EQ(conf->Storage.Host, "r");
  EXPECT_EQ(conf->Storage.Port, 6379);
  EXPECT_EQ(conf->AppPath, "apps/");
  EXPECT_EQ(conf->OriginalPath, path);

  struct Case {
    const char* name;
    const char* text;
  } bad[] = {
      {"not JSON", "listen_port: 8080"},
      {"not an object", "[1, 2]"},
      {"wrong type", R"({"listen_port": "8080"})"},
      {"wrong nested type", R"({"storage": {"enable_cluster": "yes"}})"},
  };
  for (const auto& c : bad) {
    std::ofstream(path, std::ios::trunc) << c.text;
    EXPECT_FALSE(LoadFile(path)) << c.name;
  }
  EXPECT_FALSE(LoadFile(dir.path() + "/missing.conf"));
}

TEST(GatewayConfig, EventTriggersPreferTheNewerKey) {
  auto conf = record::DecodeJson<Config>(ReadText("testdata/every_key.json"));
  ASSERT_TRUE(conf);
  // Has to exist before the call, so that the log line is caught.
  test_support::LogCapture log;
  auto triggers = conf->GetEventTriggers();
  ASSERT_TRUE(triggers);
  EXPECT_TRUE(triggers->contains("KeyExpired"));
  EXPECT_FALSE(triggers->contains("AuthFailure"));
  EXPECT_EQ(log.Count("Both event_trigers_defunct and event_triggers_defunct"), 1);

  Config old_only;
  old_only.EventTriggersDefunctOld = EventTriggers{{"AuthFailure", {}}};
  EXPECT_TRUE(old_only.GetEventTriggers()->contains("AuthFailure"));
  // Ends up with both keys: the older one filled, the newer one empty. Getting the empty map back
  // proves that presence decides.
  Config empty_new = old_only;
  empty_new.SetEventTriggers({});
  ASSERT_TRUE(empty_new.GetEventTriggers());
  EXPECT_TRUE(empty_new.GetEventTriggers()->empty());
  EXPECT_FALSE(Config{}.GetEventTriggers());
}

TEST(GatewayConfig, StoreAnalyticsHonoursTheSwitchAndTheCompiledList) {
  Config conf;
  conf.AnalyticsConfig.IgnoredIPs = {"10.0.0.1"};
  conf.LoadIgnoredIPs();
  EXPECT_FALSE(conf.StoreAnalytics("10.0.0.2"));
  conf.EnableAnalytics = true;
  EXPECT_TRUE(conf.StoreAnalytics("10.0.0.2"));
  EXPECT_FALSE(conf.StoreAnalytics("10.0.0.1"));
  conf.AnalyticsConfig.IgnoredIPs.push_back("10.0.0.2");
  EXPECT_TRUE(conf.StoreAnalytics("10.0.0.2"));  // not compiled yet
  conf.LoadIgnoredIPs();
  EXPECT_FALSE(conf.StoreAnalytics("10.0.0.2"));
}

TEST(GatewayConfig, PortWhiteListMatch) {
  PortWhiteList list{{{8000, 8010}}, {9000}};
  // 8005 is not in the port list and is found by the range 8000 to 8010; 9000 is found in the list
  // alone.
  for (int port : {8000, 8005, 8010, 9000}) EXPECT_TRUE(list.Match(port)) << port;
  for (int port : {7999, 8011, 9001, 0}) EXPECT_FALSE(list.Match(port)) << port;
  EXPECT_FALSE(PortWhiteList{}.Match(8080));
  EXPECT_EQ(record::ToJson(PortWhiteList{}), "{}");
}

TEST(GatewayConfig, DecodeJSONReencodes) {
  std::map<std::string, Json> options{{"url", "http://z"}, {"other", 1}};
  std::map<std::string, std::string> into;
  EXPECT_FALSE(DecodeJSON(into, options));  // 1 is not text
  Tracer tracer;
  ASSERT_TRUE(DecodeJSON(tracer, std::map<std::string, Json>{{"name", "z"}, {"enabled", true}}));
  EXPECT_EQ(tracer.Name, "z");
  EXPECT_TRUE(tracer.Enabled);
}

}  // namespace
}  // namespace orv::gatewaylib::config

namespace orv::gatewaylib::config {
namespace {

// The cases sit on both sides of a length limit: "abcd" is hidden whole as "--", while "abcde"
// shows "****" and its last four characters. With key logging on, the key comes back unchanged
// whatever its length.
TEST(KeyLogging, ObfuscateKey) {
  struct Case {
    const char* key;
    bool logging;
    const char* shown;
  } cases[] = {
      {"", false, "--"},
      {"abcd", false, "--"},
      {"abcde", false, "****bcde"},
      {"0123456789", false, "****6789"},
      {"abcd", true, "abcd"},
      {"0123456789", true, "0123456789"},
  };
  for (const auto& c : cases) {
    SetGlobal([&](Config& conf) { conf.EnableKeyLogging = c.logging; });
    EXPECT_EQ(ObfuscateKey(c.key), c.shown) << c.key << " " << c.logging;
  }
  SetGlobal(Config{});
}

}  // namespace
}  // namespace orv::gatewaylib::config
