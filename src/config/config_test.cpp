/*
 * Checks the configuration record without touching files: the permission check, the environment
 * form of a string map, the JSON names and types of the members, and the text made for the UI.
 * These tests work on local records, so they do not affect each other. The holder test is
 * different: it edits the record shared by the whole process, expects to find it still all-empty,
 * and puts an empty one back as its last step.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "config/global.hpp"
#include "lib/record/json_text.hpp"

namespace orv::config {
namespace {

// Groups and levels are matched exactly, case included: "Read" and "" are refused as levels,
// "Apis" and "resetpassword" as groups. A wrong level is reported with its group's name, a wrong
// group without it.
TEST(UserPermissionObject, IsValidNamesTheFault) {
  struct Case {
    UserPermissionObject perms;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {{}, nullptr},
      {{{"apis", "read"}, {"ResetPassword", "admin"}, {"user_groups", "write"}}, nullptr},
      {{{"apis", "deny"}}, "Invalid user permission level set for apis"},
      {{{"keys", "Read"}}, "Invalid user permission level set for keys"},
      {{{"keys", ""}}, "Invalid user permission level set for keys"},
      {{{"Apis", "read"}}, "Invalid group found for user permissions"},
      {{{"resetpassword", "read"}}, "Invalid group found for user permissions"},
  };
  for (const auto& c : cases) {
    auto st = c.perms.IsValid();
    if (!c.error) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      // Ends the test on an unexpected success, because the next line reads an error that would
      // not be there.
      ASSERT_FALSE(st) << c.error;
      EXPECT_EQ(st.error().message, c.error);
    }
  }
}

TEST(EnvMapString, DecodeKeepsPairsAndSkipsItemsWithoutColon) {
  EnvMapString m{{"old", "1"}};
  // Decode replaces the old contents. "bad" has no colon and is skipped, "r2:6380:x" keeps only
  // the part between the colons, and the second r1 wins over the first.
  m.Decode("r1:6379,bad,r2:6380:x,r1:7000");
  EXPECT_EQ(m, (StringMap{{"r1", "7000"}, {"r2", "6380"}}));
  m.Decode("");
  EXPECT_TRUE(m.empty());
  // One colon is enough to make a pair, so empty keys and empty values are both kept.
  m.Decode(":,a:");
  EXPECT_EQ(m, (StringMap{{"", ""}, {"a", ""}}));
}

// OIB.Enabled stays false throughout, so the answer rests on the two host values alone.
TEST(Config, OibExternalHostNeedsBothValues) {
  for (auto [conn, secret, want] :
       {std::tuple{"", "", false}, std::tuple{"http://b", "", false}, std::tuple{"", "s", false},
        std::tuple{"http://b", "s", true}}) {
    Config c;
    c.OIB.Host.ConnectionString = conn;
    c.OIB.Host.Secret = secret;
    EXPECT_EQ(c.OibExternalHostIsPresent(), want) << conn << "/" << secret;
  }
}

// File names and member names differ: redis_hosts fills Hosts and identity_broker fills OIB. The
// upper-case "PORT" shows that a key's case does not matter.
TEST(Config, DecodesTheFileFormsOfItsMembers) {
  Config c;
  auto st = record::FromJson(R"({
    "listen_port": 3000,
    "orv_api_config": {"host": "http://gw", "PORT": "8080", "secret": "s"},
    "redis_hosts": {"r1": "6379"},
    "redis_addrs": ["a:1", "b:2"],
    "sso_permission_defaults": {"apis": "read"},
    "http_server_options": {"certificates": [{"domain_name": "x", "cert_file": "c"}],
                            "min_version": 771},
    "ui": {"nav": {"dont_show_admin_sockets": true, "n": [1]}, "languages": {"en": "English"}},
    "identity_broker": {"host": {"connection_string": "http://b", "secret": "t"}},
    "dashboard_session_lifetime": 9000000000
  })",
                             c);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(c.ListenPort, 3000);
  EXPECT_EQ(c.OrvApi.Host, "http://gw");
  EXPECT_EQ(c.OrvApi.Port, "8080");
  EXPECT_EQ(c.OrvApi.Secret, "s");
  EXPECT_EQ(c.Hosts, (StringMap{{"r1", "6379"}}));
  EXPECT_EQ(c.RedisAddrs, (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(c.SSOPermissionDefaults.at("apis"), "read");
  ASSERT_EQ(c.HttpServerOptions.Certificates.size(), 1u);
  EXPECT_EQ(c.HttpServerOptions.Certificates[0].CertFile, "c");
  EXPECT_EQ(c.HttpServerOptions.MinVersion, 771);
  EXPECT_EQ(c.UI.Nav.at("n"), record::ParseJsonOrThrow("[1]"));
  EXPECT_TRUE(c.OibExternalHostIsPresent());
  // 9000000000 is beyond 32 bits, so this member must stay a 64-bit number.
  EXPECT_EQ(c.DashboardSessionLifetime, 9000000000LL);
}

TEST(Config, RefusesOutOfRangeNumbersAndWrongTypesButKeepsTheRest) {
  Config c;
  // A start value other than 0 tells a member left alone from one reset to zero.
  c.ListenPort = 1;
  auto st = record::FromJson(
      R"({"listen_port": "3000", "http_server_options": {"min_version": 70000},
          "redis_hosts": {"r": 1}, "page_size": 20})",
      c);
  EXPECT_FALSE(st);
  EXPECT_EQ(c.ListenPort, 1);
  EXPECT_EQ(c.HttpServerOptions.MinVersion, 0);
  EXPECT_TRUE(c.Hosts.empty());
  // page_size stands after the three refused members, so reading must go on past a failure.
  EXPECT_EQ(c.PageSize, 20);
}

TEST(UIOptions, AsJSONIsCompactWithTheFileNames) {
  UIOptions ui;
  // Maps that were never filled are written as null, not as {}.
  EXPECT_EQ(ui.AsJSON(),
            R"({"languages":null,"hide_help":false,"default_lang":"","login_page":null,)"
            R"("nav":null,"uptime":null,"portal_section":null,"designer":null,)"
            R"("dont_show_admin_sockets":false,"cloud":false})");
  ui.Languages = {{"en", "English"}};
  ui.Nav = {{"b", Json(1)}, {"a", Json("<x>")}};
  ui.Cloud = true;
  auto text = ui.AsJSON();
  EXPECT_NE(text.find(R"("languages":{"en":"English"})"), std::string::npos) << text;
  // Keys come out sorted although "b" was given first, and angle brackets are escaped.
  EXPECT_NE(text.find(R"("nav":{"a":"\u003cx\u003e","b":1})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cloud":true)"), std::string::npos) << text;
}

TEST(ConfigHolder, StartsEmptyAndHandsOutStableSnapshots) {
  auto before = Global();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->ListenPort, 0);
  EXPECT_FALSE(before->OIB.Enabled);

  SetGlobal([](Config& c) {
    c.ListenPort = 3000;
    c.Hosts["h"] = "1";
  });
  auto after = Global();
  EXPECT_EQ(after->ListenPort, 3000);
  EXPECT_EQ(after->Hosts.at("h"), "1");
  EXPECT_EQ(before->ListenPort, 0) << "an earlier snapshot must not change";

  // A copy taken by a reader is its own.
  Config mine = *Global();
  mine.ListenPort = 1;
  EXPECT_EQ(Global()->ListenPort, 3000);

  // Readers on other threads always see a whole record.
  SetGlobal([](Config& c) { c.RedisPort = c.ListenPort; });
  // Both ports were made equal just above; otherwise the reader's first look would find 3000
  // against 0 and count it as torn.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      // Both ports must come from one snapshot, since two calls to Global could fall on either
      // side of an edit.
      auto c = Global();
      if (c->ListenPort != c->RedisPort) ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    SetGlobal([i](Config& c) {
      c.ListenPort = i;
      c.RedisPort = i;
    });
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  SetGlobal([](Config& c) { c = Config{}; });
}

}  // namespace
}  // namespace orv::config
