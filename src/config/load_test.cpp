/*
 * Runs Load and WriteConf on real files in a temporary directory and judges them by the resulting
 * record, the captured log text and the bytes written. The fixture changes state that belongs to
 * the whole process (environment, working directory, log sink) and restores it afterwards, so
 * these tests cannot share a process with others running at the same time. Most loading rules sit
 * in one table whose rows each name the files, the variables, a check on the record and the log
 * text to expect. Further tests pin down the variable names, the written form and the shipped
 * sample.
 */
#include "config/load.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "config/absolute_path.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"
#include "platform/envconfig/envconfig.hpp"

extern char** environ;

namespace orv::config {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, so a test comparing two files must first make sure that the expected one is there.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream closes on return, so the text is in place before Load
// opens the file.
void WriteFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Runs each test in an empty directory, with no ORV_DB_ variable set and the shared logger's
// lines captured.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only collects here and removes in a second loop, because unsetenv shifts the entries of the
    // list being walked and some would be missed.
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("ORV_DB_", 0) == 0) saved_.push_back(entry);
    }
    for (const auto& entry : saved_) ::unsetenv(entry.substr(0, entry.find('=')).c_str());
    ::unsetenv("ORV_LOGLEVEL");
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/orv-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Taken before the change of directory, as TearDown returns to it and the tests find the
    // shipped files through it.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // The sink holds a pointer to this fixture, so TearDown has to install another one before the
    // fixture is destroyed.
    log::Get().SetSink([this](std::string_view line) { logs_ += line; }, false);
  }

  void TearDown() override {
    log::Shared().SetSink(
        [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }, false);
    // The tests' own variables go before the saved ones return. In the other order, a name found
    // in both lists would lose its restored value.
    for (const auto& name : set_) ::unsetenv(name.c_str());
    for (const auto& entry : saved_) {
      // Splits at the first equals sign, since a value may contain more of them.
      auto eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    // Leaves the temporary directory before deleting it; otherwise the process would be left in a
    // directory that no longer exists.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  void SetEnv(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    // Remembering the name lets TearDown clear the variable even when a test stops early.
    set_.push_back(name);
  }

  // Whole "NAME=value" entries as found in the environment, whereas set_ holds bare names.
  std::vector<std::string> saved_;
  std::vector<std::string> set_;
  fs::path dir_;
  fs::path old_cwd_;
  // All captured lines run together, so expected text is looked up with find and a search cannot
  // tell which call logged it.
  std::string logs_;
};

// One row of the table. The texts in logged and not_logged are matched as substrings of the
// captured log, so they may be a whole line or just a fragment such as "level=error".
struct LoadCase {
  const char* name;
  const char* file;          // contents of "named.conf"; nullptr: no such file
  const char* default_file;  // contents of "orv_analytics.conf"; nullptr: none
  std::vector<std::pair<std::string, std::string>> env;
  // A failed ASSERT in here leaves only this function; the row's log comparisons still run.
  std::function<void(const Config&)> check;
  std::vector<std::string> logged;
  std::vector<std::string> not_logged = {};
};

TEST_F(ConfigFiles, LoadFromFilesAndEnvironment) {
  const LoadCase cases[] = {
      {"file then environment",
       R"({"listen_port": 3000, "page_size": 25, "redis_hosts": {"a": "1"},
           "orv_api_config": {"host": "http://gw", "port": "8080"}, "unknown": [1]})",
       R"({"listen_port": 9})",
       {{"ORV_DB_HOSTS", "r1:6379,bad,r2:6380:x"}, {"ORV_DB_NODESECRET", "n"}},
       [](const Config& c) {
         // The 9 in orv_analytics.conf must not show up: the default file is read only when the
         // named one cannot be.
         EXPECT_EQ(c.ListenPort, 3000);
         EXPECT_EQ(c.PageSize, 25);
         EXPECT_EQ(c.OrvApi.Host, "http://gw");
         EXPECT_EQ(c.OrvApi.Port, "8080");
         // The variable replaces the file's {"a": "1"} instead of adding to it. "bad" is dropped
         // for want of a colon and the third part of "r2:6380:x" is cut off.
         EXPECT_EQ(c.Hosts, (StringMap{{"r1", "6379"}, {"r2", "6380"}}));
         EXPECT_EQ(c.NodeSecret, "n");
         EXPECT_TRUE(c.OIB.Enabled);
         // Set by neither file nor environment, so the default fills it without a warning.
         EXPECT_EQ(c.NotificationsListenPort, 5000);
       },
       {},
       {"level=error", "level=warning"}},
      {"missing file falls back to the default file",
       nullptr,
       R"({"listen_port": 4000, "page_size": 10, "notifications_listen_port": 6000})",
       {{"ORV_DB_PAGESIZE", "0x14"}},
       [](const Config& c) {
         EXPECT_EQ(c.ListenPort, 4000);
         // 0x14 is read as hexadecimal, 20, and beats the 10 from the default file: the
         // environment applies after a fall-back too.
         EXPECT_EQ(c.PageSize, 20);
         EXPECT_EQ(c.NotificationsListenPort, 6000);
       },
       {"level=error msg=\"Couldn't load configuration file\" error=\"open named.conf: No such "
        "file or directory\" path=named.conf",
        "level=info msg=\"Writing a default config file\" path=orv_analytics.conf",
        "level=info msg=\"Loading default configuration...\""}},
      {"neither file readable still applies environment and defaults",
       nullptr,
       nullptr,
       {{"ORV_DB_MONGOURL", "embedded:data"}},
       [](const Config& c) {
         EXPECT_EQ(c.MongoURL, "embedded:data");
         EXPECT_TRUE(c.OIB.Enabled);
         EXPECT_EQ(c.NotificationsListenPort, 5000);
         // No source gave a page size, so it was still 0 when the defaults ran, which is also why
         // the warning is expected below.
         EXPECT_EQ(c.PageSize, kDefaultPageSize);
       },
       {"path=named.conf", "path=orv_analytics.conf", "page_size must be above 0"}},
      {"a member of the wrong type is skipped, the others apply",
       R"({"listen_port": "3000", "redis_port": 6379, "page_size": 5})",
       nullptr,
       {},
       [](const Config& c) {
         // The quoted "3000" is not converted to a number, so the 7 set before the call stays
         // while redis_port is still read.
         EXPECT_EQ(c.ListenPort, 7);
         EXPECT_EQ(c.RedisPort, 6379);
       },
       {"level=error msg=\"Couldn't unmarshal configuration\" error="}},
      {"a file that is not JSON changes nothing but the environment and defaults",
       "listen_port = 3000",
       nullptr,
       {{"ORV_DB_REDISHOST", "h"}},
       [](const Config& c) {
         // Text that cannot be parsed leaves the caller's values standing and does not lead to the
         // default file, which is for unreadable files only.
         EXPECT_EQ(c.ListenPort, 7);
         EXPECT_EQ(c.RedisHost, "h");
         EXPECT_TRUE(c.OIB.Enabled);
         EXPECT_EQ(c.NotificationsListenPort, 5000);
       },
       {"Couldn't unmarshal configuration"}},
      {"hexadecimal port",
       R"({"page_size": 5})",
       nullptr,
       {{"ORV_DB_LISTENPORT", "0x0BB8"}},
       [](const Config& c) { EXPECT_EQ(c.ListenPort, 3000); },
       {}},
      {"an empty number stops the environment at that variable",
       R"({"page_size": 5})",
       nullptr,
       {{"ORV_DB_LISTENPORT", ""}, {"ORV_DB_MONGOURL", "m"}, {"ORV_DB_OIB_ENABLED", "false"}},
       [](const Config& c) {
         // Variables are applied in record order, not in the order listed here. The port comes
         // first and its empty value cannot be read, so the two others are never reached: MongoURL
         // stays empty and the broker stays on.
         EXPECT_EQ(c.ListenPort, 7);
         EXPECT_EQ(c.MongoURL, "");
         EXPECT_TRUE(c.OIB.Enabled);
       },
       {"level=error msg=\"Failed to process environment variables after config file load\"",
        "ORV_DB_LISTENPORT"}},
      {"a bad map item is named",
       R"({"page_size": 5, "host_config": {"portal_domains": {"x": "1"}}})",
       nullptr,
       {{"ORV_DB_HOSTCONFIG_PORTALDOMAINS", "a:b:c"}},
       [](const Config& c) {
         // This map refuses an item with two colons, where Hosts would cut it short. The refusal
         // leaves the file's value as it was.
         EXPECT_EQ(c.HostConfig.PortalDomains, (StringMap{{"x", "1"}}));
       },
       {R"(invalid map item: \"a:b:c\")"}},
      {"maps, lists and nested records from the environment",
       R"({"page_size": 5})",
       nullptr,
       {{"ORV_DB_HOSTCONFIG_PORTALDOMAINS", "a:1,b:2"},
        {"ORV_DB_SSOPERMISSIONDEFAULTS", "apis:read,keys:write"},
        {"ORV_DB_UI_NAV", "a:1"},
        {"ORV_DB_REDISADDRS", "a:1,b:2"},
        {"ORV_DB_HTTPSERVEROPTIONS_CERTIFICATES", "x,y"},
        {"ORV_DB_HTTPSERVEROPTIONS_MINVERSION", "0x303"},
        {"ORV_DB_USESHARDEDANLAYTICS", "T"},
        {"ORV_DB_DASHBOARDSESSIONLIFETIME", "-010"},
        {"ORV_DB_OIB_HOST_SECRET", "s"},
        {"ORV_DB_EMAILBACKEND_SETTINGS", "host:smtp"}},
       [](const Config& c) {
         EXPECT_EQ(c.HostConfig.PortalDomains, (StringMap{{"a", "1"}, {"b", "2"}}));
         EXPECT_EQ(c.SSOPermissionDefaults.at("keys"), "write");
         // Stops before the at() below, which would throw if the key were missing.
         ASSERT_EQ(c.UI.Nav.count("a"), 1u);
         // The members of Nav are JSON values; from the environment only the key arrives, and the
         // "1" is lost to null.
         EXPECT_TRUE(c.UI.Nav.at("a").is_null());
         EXPECT_EQ(c.RedisAddrs, (std::vector<std::string>{"a:1", "b:2"}));
         // Each item of the list adds one certificate entry, so "x,y" gives two; only the count is
         // checked.
         EXPECT_EQ(c.HttpServerOptions.Certificates.size(), 2u);
         // 0x303 is 3 * 256 + 3 = 771.
         EXPECT_EQ(c.HttpServerOptions.MinVersion, 771);
         EXPECT_TRUE(c.UseShardedAnlaytics);
         // The leading zero makes the number octal: 010 is 8, and the sign gives -8.
         EXPECT_EQ(c.DashboardSessionLifetime, -8);
         EXPECT_EQ(c.OIB.Host.Secret, "s");
         EXPECT_EQ(c.EmailBackend.Settings.at("host"), "smtp");
       },
       {},
       {"level=error"}},
      {"a variable that names no setting is ignored with a warning",
       R"({"page_size": 5})",
       nullptr,
       {{"ORV_DB_ORVAPICONFIG_PORT", "9090"},
        {"ORV_DB_ORVAPI_PORT", "8181"},
        {"ORV_DB_ORVAPI_HOST", "http://gw"}},
       [](const Config& c) {
         // Variable names follow the member, OrvApi, and not the file's orv_api_config. The
         // guessed ORV_DB_ORVAPICONFIG_PORT therefore leaves no trace of its 9090 beyond the
         // warning.
         EXPECT_EQ(c.OrvApi.Port, "8181");
         EXPECT_EQ(c.OrvApi.Host, "http://gw");
       },
       {"level=warning msg=\"The environment variable names no setting and is ignored\" "
        "variable=ORV_DB_ORVAPICONFIG_PORT"},
       {"variable=ORV_DB_ORVAPI_"}},
      {"the broker is on unless the file turns it off",
       R"({"page_size": 5, "identity_broker": {"enabled": false}})",
       nullptr,
       {},
       [](const Config& c) { EXPECT_FALSE(c.OIB.Enabled); },
       {}},
      {"the environment can turn the broker off",
       R"({"page_size": 5})",
       nullptr,
       {{"ORV_DB_OIB_ENABLED", "false"}},
       [](const Config& c) { EXPECT_FALSE(c.OIB.Enabled); },
       {}},
      {"notice port 0 becomes 5000 and page size 0 gets the fallback",
       R"({"notifications_listen_port": 0, "page_size": 0})",
       nullptr,
       {},
       [](const Config& c) {
         // A zero written in the file counts the same as a missing setting. Only the page size is
         // reported when it is replaced.
         EXPECT_EQ(c.NotificationsListenPort, 5000);
         EXPECT_EQ(c.PageSize, kDefaultPageSize);
       },
       {"level=warning msg=\"page_size must be above 0, using 10\" page_size=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so log text, files and variables are reset for each; a leftover
    // default file, for instance, would spoil the row where neither file is readable. Removing a
    // file that does not exist is no error, which the first row relies on.
    logs_.clear();
    fs::remove("named.conf");
    fs::remove("orv_analytics.conf");
    if (c.file) WriteFile("named.conf", c.file);
    if (c.default_file) WriteFile("orv_analytics.conf", c.default_file);
    for (const auto& [k, v] : c.env) SetEnv(k, v);

    Config conf;
    // Load fills an existing record without clearing it, so a row that expects 7 proves that
    // nothing wrote the port.
    conf.ListenPort = 7;  // what the caller's copy held before
    Load("named.conf", conf);
    c.check(conf);
    for (const auto& want : c.logged) {
      EXPECT_NE(logs_.find(want), std::string::npos) << "missing: " << want << "\nin:\n" << logs_;
    }
    for (const auto& unwanted : c.not_logged) {
      EXPECT_EQ(logs_.find(unwanted), std::string::npos) << unwanted << "\nin:\n" << logs_;
    }
    // Cleared here and not left to TearDown, since the next row would otherwise load with this
    // row's variables.
    for (const auto& [k, v] : c.env) ::unsetenv(k.c_str());
  }
}

// The first call fails and falls back to the very same name; the second fails too but may not fall
// back again. That gives two error lines, where an unlimited fall-back would never end.
TEST_F(ConfigFiles, FallbackHappensOnlyOnceEvenForTheDefaultName) {
  Config conf;
  Load(std::string(kDefaultConfigFile), conf);
  std::size_t count = 0;
  // Each search starts one character after the last hit, so every occurrence is counted once.
  for (auto at = logs_.find("Couldn't load configuration file"); at != std::string::npos;
       at = logs_.find("Couldn't load configuration file", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(conf.OIB.Enabled);
}

TEST_F(ConfigFiles, EnvironmentNamesAreTheDocumentedOnes) {
  // Deployments set these names, so renaming a member of Config breaks them even if its name in
  // the file stays. They are built from the member names: redis_hosts is ORV_DB_HOSTS, and the
  // spelling in ORV_DB_USESHARDEDANLAYTICS is that of the member.
  const std::set<std::string> documented = {"ORV_DB_LISTENPORT",
                                            "ORV_DB_ENABLEOWNERSHIP",
                                            "ORV_DB_MONGOURL",
                                            "ORV_DB_MONGOUSESSL",
                                            "ORV_DB_MONGOSSLINSECURESKIPVERIFY",
                                            "ORV_DB_MONGOSSLALLOWINVALIDHOSTNAMES",
                                            "ORV_DB_MONGOSSLCAFILE",
                                            "ORV_DB_MONGOSSLPEMKEYFILE",
                                            "ORV_DB_MONGOSESSIONCONSISTENCY",
                                            "ORV_DB_PAGESIZE",
                                            "ORV_DB_ADMINSECRET",
                                            "ORV_DB_NODESECRET",
                                            "ORV_DB_REDISPORT",
                                            "ORV_DB_REDISHOST",
                                            "ORV_DB_REDISPASSWORD",
                                            "ORV_DB_REDISMASTERNAME",
                                            "ORV_DB_REDISTIMEOUT",
                                            "ORV_DB_REDISDATABASE",
                                            "ORV_DB_ENABLECLUSTER",
                                            "ORV_DB_REDISUSESSL",
                                            "ORV_DB_REDISSSLINSECURESKIPVERIFY",
                                            "ORV_DB_FORCEAPIDEFAULTS",
                                            "ORV_DB_NOTIFYONCHANGE",
                                            "ORV_DB_HOSTS",
                                            "ORV_DB_REDISADDRS",
                                            "ORV_DB_HASHKEYS",
                                            "ORV_DB_HIDELISTENPATH",
                                            "ORV_DB_SENTRYCODE",
                                            "ORV_DB_SENTRYJSCODE",
                                            "ORV_DB_USESENTRY",
                                            "ORV_DB_ENABLEMASTERKEYS",
                                            "ORV_DB_ENABLEDUPLICATESLUGS",
                                            "ORV_DB_SHOWORGID",
                                            "ORV_DB_HOMEDIR",
                                            "ORV_DB_USESHARDEDANLAYTICS",
                                            "ORV_DB_ENABLEAGGREGATELOOKUPS",
                                            "ORV_DB_ENABLEANALYTICSCACHE",
                                            "ORV_DB_AGGREGATELOOKUPCUTOFF",
                                            "ORV_DB_MAINTENANCEMODE",
                                            "ORV_DB_ALLOWEXPLICITPOLICYID",
                                            "ORV_DB_PRIVATEKEYPATH",
                                            "ORV_DB_NODESCHEMADIR",
                                            "ORV_DB_GATEWAYNODESALLOWED",
                                            "ORV_DB_OAUTHREDIRECTURISEPARATOR",
                                            "ORV_DB_STATSDCONNECTIONSTRING",
                                            "ORV_DB_STATSDPREFIX",
                                            "ORV_DB_DISABLEPARALLELSESSIONS",
                                            "ORV_DB_DASHBOARDSESSIONLIFETIME",
                                            "ORV_DB_ALTERNATIVEDASHBOARDURL",
                                            "ORV_DB_SSOPERMISSIONDEFAULTS",
                                            "ORV_DB_SSODEFAULTUSERGROUP",
                                            "ORV_DB_SSOCUSTOMLOGINURL",
                                            "ORV_DB_SSOCUSTOMPORTALLOGINURL",
                                            "ORV_DB_SSOENABLEUSERLOOKUP",
                                            "ORV_DB_NOTIFICATIONSLISTENPORT",
                                            "ORV_DB_PORTALSESSIONLIFETIME",
                                            "ORV_DB_PORTALSESSIONSECRET",
                                            "ORV_DB_ENABLEDELETEKEYBYHASH",
                                            "ORV_DB_ENABLEUPDATEKEYBYHASH",
                                            "ORV_DB_ENABLEHASHEDKEYSLISTING",
                                            "ORV_DB_ENABLEMULTIORGUSERS",
                                            "ORV_DB_HEALTHCHECKENDPOINTNAME",
                                            "ORV_DB_ORVAPI_HOST",
                                            "ORV_DB_ORVAPI_PORT",
                                            "ORV_DB_ORVAPI_SECRET",
                                            "ORV_DB_EMAILBACKEND_ENABLEEMAILNOTIFICATIONS",
                                            "ORV_DB_EMAILBACKEND_CODE",
                                            "ORV_DB_EMAILBACKEND_SETTINGS",
                                            "ORV_DB_EMAILBACKEND_DEFAULTFROMEMAIL",
                                            "ORV_DB_EMAILBACKEND_DEFAULTFROMNAME",
                                            "ORV_DB_EMAILBACKEND_DASHBOARDHOSTNAME",
                                            "ORV_DB_HOSTCONFIG_ENABLEHOSTNAMES",
                                            "ORV_DB_HOSTCONFIG_DISABLEORGSLUGPREFIX",
                                            "ORV_DB_HOSTCONFIG_HOSTNAME",
                                            "ORV_DB_HOSTCONFIG_GATEWAYHOSTNAME",
                                            "ORV_DB_HOSTCONFIG_PORTALDOMAINS",
                                            "ORV_DB_HOSTCONFIG_PORTALROOTPATH",
                                            "ORV_DB_HOSTCONFIG_GENERATEHTTPS",
                                            "ORV_DB_HOSTCONFIG_SECURECOOKIES",
                                            "ORV_DB_HOSTCONFIG_USESTRICT",
                                            "ORV_DB_HTTPSERVEROPTIONS_USESSL",
                                            "ORV_DB_HTTPSERVEROPTIONS_CERTIFICATES",
                                            "ORV_DB_HTTPSERVEROPTIONS_MINVERSION",
                                            "ORV_DB_HTTPSERVEROPTIONS_CIPHERSUITES",
                                            "ORV_DB_HTTPSERVEROPTIONS_SSLINSECURESKIPVERIFY",
                                            "ORV_DB_HTTPSERVEROPTIONS_PREFERSERVERCIPHERSUITES",
                                            "ORV_DB_SECURITY_ALLOWADMINRESETPASSWORD",
                                            "ORV_DB_SECURITY_LOGINFAILUREUSERNAMELIMIT",
                                            "ORV_DB_SECURITY_LOGINFAILUREIPLIMIT",
                                            "ORV_DB_SECURITY_LOGINFAILUREEXPIRATION",
                                            "ORV_DB_SECURITY_LOGINDISALLOWFORWARDPROXY",
                                            "ORV_DB_SECURITY_AUDITLOGPATH",
                                            "ORV_DB_SECURITY_USERPASSWORDMAXDAYS",
                                            "ORV_DB_SECURITY_ENFORCEPASSWORDHISTORY",
                                            "ORV_DB_SECURITY_FORCEFIRSTLOGINPWRESET",
                                            "ORV_DB_SECURITY_ENABLECONTENTSECURITYPOLICY",
                                            "ORV_DB_SECURITY_ALLOWEDCONTENTSOURCES",
                                            "ORV_DB_UI_LANGUAGES",
                                            "ORV_DB_UI_HIDEHELP",
                                            "ORV_DB_UI_DEFAULTLANG",
                                            "ORV_DB_UI_LOGINPAGE",
                                            "ORV_DB_UI_NAV",
                                            "ORV_DB_UI_UPTIME",
                                            "ORV_DB_UI_PORTALSECTION",
                                            "ORV_DB_UI_DESIGNER",
                                            "ORV_DB_UI_DONTSHOWADMINSOCKETMESSAGES",
                                            "ORV_DB_UI_CLOUD",
                                            "ORV_DB_OIB_ENABLED",
                                            "ORV_DB_OIB_HOST_CONNECTIONSTRING",
                                            "ORV_DB_OIB_HOST_SECRET",
                                            "ORV_DB_TAGGINGOPTIONS_TAGALLAPISBYORG",
                                            "ORV_DB_AUDIT_ENABLED",
                                            "ORV_DB_AUDIT_FORMAT",
                                            "ORV_DB_AUDIT_PATH",
                                            "ORV_DB_AUDIT_DETAILEDRECORDING"};
  std::vector<std::string> asked;
  Config conf;
  // The lookup passed here stands in for the real environment. It notes each name and answers that
  // it is not set, so the full list is gathered while no value is converted that could stop the
  // walk early.
  auto st = platform::envconfig::Process(kEnvPrefix, conf, [&](const std::string& name) {
    asked.push_back(name);
    return std::optional<std::string>();
  });
  ASSERT_TRUE(st);
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), documented);
  // The sets above would hide a name asked for twice; comparing the counts brings it out.
  EXPECT_EQ(asked.size(), documented.size());
  // Applied in record order: the port first, the nested sections where they stand.
  EXPECT_EQ(asked.front(), "ORV_DB_LISTENPORT");
  // The order is worth pinning because a value that cannot be read stops the walk, and what
  // follows it in the record is then not applied.
  EXPECT_EQ(asked[1], "ORV_DB_ORVAPI_HOST");
  EXPECT_EQ(asked.back(), "ORV_DB_HEALTHCHECKENDPOINTNAME");
}

TEST_F(ConfigFiles, WriteConfWritesEveryMemberInRecordOrder) {
  // The mode of a new file is cut down by the umask: 022 leaves 0644 whole, while 077 would leave
  // 0600. The old mask returns before the first ASSERT, so a failure cannot leak the new one into
  // later tests.
  auto old_mask = ::umask(022);
  auto st = WriteConf("out.conf", Config{});
  ::umask(old_mask);
  ASSERT_TRUE(st) << st.error().message;
  // Found through the directory the tests were started from, which therefore has to be the one
  // holding testdata.
  std::string golden = ReadFile(old_cwd_ / "testdata" / "empty.conf");
  // A missing golden file reads as empty and could match an equally missing output.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ReadFile("out.conf"), golden);
  struct stat info {};
  ASSERT_EQ(::stat("out.conf", &info), 0);
  // st_mode also carries the file type, so only the permission bits are compared.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(ConfigFiles, WriteConfReplacesContentsAndRoundTrips) {
  // If the old contents were not cut off, the filler would follow the JSON and the last character
  // would be 'x' instead of the closing brace.
  WriteFile("out.conf", std::string(10000, 'x'));
  Config conf;
  conf.ListenPort = 3000;
  conf.UI.Nav = {{"k", record::ParseJsonOrThrow(R"({"deep":[1,"<"]})")}};
  conf.Hosts = {{"b", "2"}, {"a", "1"}};
  // Load would turn a page size of 0 into 10 and a notifications port of 0 into 5000, so both need
  // usable values here for the record to come back unchanged.
  conf.PageSize = 10;
  conf.OIB.Enabled = true;
  conf.NotificationsListenPort = 6000;
  ASSERT_TRUE(WriteConf("out.conf", conf));
  auto text = ReadFile("out.conf");
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  // The keys are sorted although "b" was given first, and each level is indented by four spaces.
  EXPECT_NE(text.find("    \"redis_hosts\": {\n        \"a\": \"1\",\n        \"b\": \"2\"\n    }"),
            std::string::npos);
  Config back;
  // Load reads the environment as well, so the round trip relies on SetUp having removed the
  // ORV_DB_ variables.
  Load("out.conf", back);
  // Comparing the JSON text covers all the members it writes at once.
  EXPECT_EQ(record::ToJson(back), record::ToJson(conf));
}

TEST_F(ConfigFiles, WriteConfReportsWhatItCannotWrite) {
  // The directory is not created on the way, and the error has to name the path so that the log
  // reader can tell which file failed.
  auto st = WriteConf("missing-dir/out.conf", Config{});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("missing-dir/out.conf"), std::string::npos);
}

// The shipped sample must load cleanly and already be in the form the server writes.
TEST_F(ConfigFiles, SampleConfigurationIsCleanAndCanonical) {
  fs::path sample = old_cwd_ / "../../home/orv_analytics.conf";
  // Without this, a wrong path would surface only as load errors, as Load itself does not fail.
  ASSERT_TRUE(fs::exists(sample)) << sample;
  Config conf;
  Load(sample.string(), conf);
  EXPECT_EQ(logs_.find("level=error"), std::string::npos) << logs_;
  // Also rules out a page size of 0 or below in the sample, since replacing it logs a warning.
  EXPECT_EQ(logs_.find("level=warning"), std::string::npos) << logs_;
  EXPECT_EQ(conf.ListenPort, 3000);
  EXPECT_EQ(conf.MongoURL, "embedded:data/store");
  EXPECT_EQ(conf.PageSize, 10);
  // Keys are kept hashed: with hash_keys off, analytics records carry keys in the clear.
  EXPECT_TRUE(conf.HashKeys);
  ASSERT_TRUE(WriteConf("rewritten.conf", conf));
  // Byte equality covers member order, indentation and completeness. The sample must also state
  // the values in effect: a notifications port of 0 would be written back as 5000 and differ.
  EXPECT_EQ(ReadFile("rewritten.conf"), ReadFile(sample));
}

TEST_F(ConfigFiles, AbsolutePathJoinsAndCleans) {
  // Asked of the system instead of taken from dir_, because the two differ where /tmp is a
  // symbolic link.
  std::string cwd = fs::current_path().string();
  EXPECT_EQ(AbsolutePath("dist"), cwd + "/dist");
  EXPECT_EQ(AbsolutePath(""), cwd);
  // The "." and the doubled slash vanish, "b/.." cancels out and the trailing slash is dropped,
  // which leaves a/c below the working directory.
  EXPECT_EQ(AbsolutePath("./a//b/../c/"), cwd + "/a/c");
  EXPECT_EQ(AbsolutePath("/srv/orv"), "/srv/orv");
  EXPECT_EQ(AbsolutePath("/srv//x/../orv"), "/srv//x/../orv") << "absolute paths stay as given";
}

}  // namespace
}  // namespace orv::config
