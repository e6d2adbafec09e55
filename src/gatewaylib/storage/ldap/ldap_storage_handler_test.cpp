/*
 * Exercises the LDAP store against a local directory server that the fixture starts once and
 * shares between its tests. DirectoryMeta gives a complete set of settings, ConnectedStore loads
 * them and connects, and single tests then change a field or a key to reach one case. RecordedLog
 * hooks the shared logger, because several outcomes, such as the skipped operations and the
 * masking of keys, show mainly in what is logged. The settings and filter tests at the start need
 * no server. The later ones cover connecting, TLS, lookup, escaping, concurrent use and the fixed
 * answers.
 */
#include "gatewaylib/storage/ldap/ldap_storage_handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/log/logger.hpp"
#include "platform/ldap/client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/slapd_server.hpp"

namespace orv::gatewaylib::storage::ldap {
namespace {

using record::Json;
using test_support::SlapdServer;

// The searches start here. The entry under "ou=elsewhere" lies outside this base and can be
// reached only through the alias "cn=link".
constexpr const char* kKeysBase = "ou=keys,dc=orv,dc=test";

// Key entries: the session JSON lives in "description"; "cn" names the entry, "uid" holds
// the key (some keys carry filter syntax, to be matched only as literal text).
constexpr const char* kKeyEntries = R"(dn: ou=keys,dc=orv,dc=test
objectClass: organizationalUnit
ou: keys

dn: cn=alpha,ou=keys,dc=orv,dc=test
objectClass: inetOrgPerson
cn: alpha
sn: alpha
uid: key-alpha
description: {"org_id":"org-alpha","rate":10}

dn: cn=two,ou=keys,dc=orv,dc=test
objectClass: inetOrgPerson
cn: two
sn: two
uid: key-two
description: {"org_id":"first-value"}
description: {"org_id":"second-value"}

dn: cn=bare,ou=keys,dc=orv,dc=test
objectClass: inetOrgPerson
cn: bare
sn: bare
uid: key-bare

dn: ou=nested,ou=keys,dc=orv,dc=test
objectClass: organizationalUnit
ou: nested

dn: cn=deep,ou=nested,ou=keys,dc=orv,dc=test
objectClass: inetOrgPerson
cn: deep
sn: deep
uid: key-deep
description: {"org_id":"org-deep"}

dn: cn=tricky,ou=keys,dc=orv,dc=test
objectClass: inetOrgPerson
cn: tricky
sn: tricky
uid: a)(uid=*
description: {"org_id":"org-tricky"}

dn: cn=literal-star,ou=keys,dc=orv,dc=test
objectClass: inetOrgPerson
cn: literal-star
sn: literal-star
uid: lit*eral
description: {"org_id":"org-literal-star"}

dn: cn=backslash,ou=keys,dc=orv,dc=test
objectClass: inetOrgPerson
cn: backslash
sn: backslash
uid: back\2aslash
description: {"org_id":"org-backslash"}

dn: ou=elsewhere,dc=orv,dc=test
objectClass: organizationalUnit
ou: elsewhere

dn: cn=outside,ou=elsewhere,dc=orv,dc=test
objectClass: inetOrgPerson
cn: outside
sn: outside
uid: key-outside
description: {"org_id":"org-outside"}

dn: cn=link,ou=keys,dc=orv,dc=test
objectClass: alias
objectClass: extensibleObject
cn: link
aliasedObjectName: cn=outside,ou=elsewhere,dc=orv,dc=test
)";

// Every entry the shared logger writes while it lives, at every level.
class RecordedLog {
 public:
  // The level is lowered to Debug first, since GetKey logs much of its work at that level. The
  // hook captures `this`, so the recorder must stay in place until its destructor removes the
  // hook.
  RecordedLog() {
    log::Get().SetLevel(log::Level::Debug);
    hook_ = log::Shared().AddHook(
        {log::Level::Error, log::Level::Warning, log::Level::Info, log::Level::Debug},
        [this](const log::Record& record) {
          std::lock_guard lock(mu_);
          records_.push_back(record);
        });
  }
  // Sets the level to Info instead of restoring the one found, so recorders should not be nested:
  // the end of the inner one would hide Debug lines from the outer one.
  ~RecordedLog() {
    log::Shared().RemoveHook(hook_);
    log::Get().SetLevel(log::Level::Info);
  }
  // Returns a copy taken under the lock, so a test can walk through the entries while logging goes
  // on.
  std::vector<log::Record> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  // How many entries of the level carry exactly the message.
  int Count(log::Level level, std::string_view message) const {
    std::lock_guard lock(mu_);
    int n = 0;
    // The comparison is a bool, so each matching entry adds 1 and the others add 0.
    for (const auto& r : records_) n += r.level == level && r.message == message;
    return n;
  }
  // Whether some entry of the level has a message that starts with `start`.
  bool HasStart(log::Level level, std::string_view start) const {
    std::lock_guard lock(mu_);
    for (const auto& r : records_) {
      if (r.level == level && r.message.starts_with(start)) return true;
    }
    return false;
  }
  std::string All() const {
    std::string text;
    // Goes through Records(), which does its own locking. Holding mu_ here as well would lock a
    // std::mutex twice from one thread.
    for (const auto& r : Records())
      text += std::string(log::LevelName(r.level)) + " " + r.message + "\n";
    return text;
  }

 private:
  test_support::LogCapture quiet_;  // keeps the lines off the test's output
  mutable std::mutex mu_;
  std::vector<log::Record> records_;
  log::Logger::HookId hook_ = 0;
};

// Both "uid" and "description" are requested on purpose. An entry without a description then still
// returns its uid, so GetKey ends in empty text and not in the error for an entry without
// attributes.
Json DirectoryMeta(int port) {
  return Json{{"ldap_server", "127.0.0.1"},
              {"ldap_port", port},
              {"base_dn", kKeysBase},
              {"attributes", Json::array({"uid", "description"})},
              {"session_attribute_name", "description"},
              {"search_string", "(uid=ORVKEYID)"}};
}

class LDAPStorageHandlerTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. That works because the store under test writes nothing to
  // the directory, so no test can disturb the entries another one relies on.
  static void SetUpTestSuite() { directory_ = new SlapdServer(kKeyEntries); }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }
  // A store over the key entries, connected.
  static std::unique_ptr<LDAPStorageHandler> ConnectedStore() {
    // The checks in this helper are EXPECT, not ASSERT: a fatal assertion returns without a value
    // and so cannot be used in a function that returns a store.
    auto store = std::make_unique<LDAPStorageHandler>();
    EXPECT_TRUE(store->LoadConfFromMeta(DirectoryMeta(directory_->port())));
    EXPECT_TRUE(store->Connect());
    return store;
  }
  static inline SlapdServer* directory_ = nullptr;
};

TEST(LDAPStorageSettings, EveryMetaEntryIsRequiredWithItsType) {
  const Json good = DirectoryMeta(389);
  LDAPStorageHandler store;
  ASSERT_TRUE(store.LoadConfFromMeta(good));
  EXPECT_EQ(store.LDAPServer, "127.0.0.1");
  EXPECT_EQ(store.LDAPPort, 389);
  EXPECT_EQ(store.BaseDN, kKeysBase);
  EXPECT_EQ(store.Attributes, (std::vector<std::string>{"uid", "description"}));
  EXPECT_EQ(store.SessionAttributeName, "description");
  EXPECT_EQ(store.SearchString, "(uid=ORVKEYID)");

  // 636.9 is cut to 636, not rounded to 637. Loading into the same store also shows that a second
  // successful load replaces the earlier port, 389.
  Json fractional = good;
  fractional["ldap_port"] = 636.9;
  ASSERT_TRUE(store.LoadConfFromMeta(fractional));
  EXPECT_EQ(store.LDAPPort, 636) << "the fraction is cut";

  // Both helpers change a copy of the good meta, so each case differs from it only in the entry it
  // names.
  const auto without = [&](const char* name) {
    Json meta = good;
    meta.erase(name);
    return meta;
  };
  const auto with = [&](const char* name, Json value) {
    Json meta = good;
    meta[name] = std::move(value);
    return meta;
  };
  struct Case {
    const char* what;
    Json meta;
    std::vector<std::string> named;  // texts the error must hold
  };
  // Each case lists the pieces its message must contain, not the whole message, so the order and
  // the joining of problems are left open. With no meta at all the six required entries are named,
  // and the two optional TLS flags are not expected.
  const std::vector<Case> cases = {
      {"no meta at all",
       Json(),
       {"\"ldap_server\"", "\"ldap_port\"", "\"base_dn\"", "\"attributes\"",
        "\"session_attribute_name\"", "\"search_string\""}},
      {"server missing", without("ldap_server"), {"\"ldap_server\" (text) is missing"}},
      {"port missing", without("ldap_port"), {"\"ldap_port\" (number) is missing"}},
      {"base missing", without("base_dn"), {"\"base_dn\" (text) is missing"}},
      {"attributes missing", without("attributes"), {"\"attributes\" (list of texts) is missing"}},
      {"session attribute missing",
       without("session_attribute_name"),
       {"\"session_attribute_name\" (text) is missing"}},
      {"search string missing", without("search_string"), {"\"search_string\" (text) is missing"}},
      {"port as text", with("ldap_port", "389"), {"\"ldap_port\" must be number, not string"}},
      {"port too large", with("ldap_port", 65536), {"\"ldap_port\" must be a port number"}},
      {"port negative", with("ldap_port", -1), {"\"ldap_port\" must be a port number"}},
      {"server as number", with("ldap_server", 1), {"\"ldap_server\" must be text, not number"}},
      {"attributes as text",
       with("attributes", "uid"),
       {"\"attributes\" must be list of texts, not string"}},
      {"attribute not text",
       with("attributes", Json::array({"uid", 7})),
       {"\"attributes\" must be list of texts, not array"}},
      {"two problems at once",
       [&] {
         // Two entries are spoiled at once, one mistyped and one missing, to show that reading
         // goes on after the first problem and that one message carries both.
         Json meta = with("search_string", Json::array());
         meta.erase("base_dn");
         return meta;
       }(),
       {"\"base_dn\" (text) is missing", "\"search_string\" must be text, not array"}},
  };
  for (const auto& c : cases) {
    // A new store per case starts with an empty LDAPServer. Since most cases carry a good server
    // text beside the bad entry, finding the field still empty shows that the fields are set only
    // after all checks pass.
    LDAPStorageHandler fresh;
    auto loaded = fresh.LoadConfFromMeta(c.meta);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_TRUE(loaded.error().Is(ErrorKind::kInvalidArgument)) << c.what;
    for (const auto& name : c.named) {
      EXPECT_NE(loaded.error().message.find(name), std::string::npos)
          << c.what << ": " << loaded.error().message;
    }
    EXPECT_TRUE(fresh.LDAPServer.empty()) << c.what << ": nothing is taken from a bad map";
  }
}

TEST(LDAPStorageFilter, OnlyTheFirstPlaceholderIsReplaced) {
  EXPECT_EQ(KeySearchFilter("(uid=ORVKEYID)", "abc"), "(uid=abc)");
  // The second placeholder stays in the filter as plain text, so a template that names the key
  // twice searches for the key in the first place only.
  EXPECT_EQ(KeySearchFilter("(|(uid=ORVKEYID)(cn=ORVKEYID))", "abc"), "(|(uid=abc)(cn=ORVKEYID))");
  // Without a placeholder the key has no influence on the filter, and every key would run the same
  // search.
  EXPECT_EQ(KeySearchFilter("(objectClass=*)", "abc"), "(objectClass=*)");
}

TEST_F(LDAPStorageHandlerTest, ConnectLogsItsOutcome) {
  RecordedLog log;
  LDAPStorageHandler store;
  ASSERT_TRUE(store.LoadConfFromMeta(DirectoryMeta(directory_->port())));
  EXPECT_TRUE(store.Connect());
  EXPECT_EQ(log.Count(log::Level::Info, "LDAP: Connection established"), 1) << log.All();

  // The settings load without trouble, as loading does not contact the server. The failure appears
  // only in Connect, which dials a port picked to be free.
  LDAPStorageHandler unreachable;
  ASSERT_TRUE(unreachable.LoadConfFromMeta(DirectoryMeta(test_support::FreeLoopbackPort())));
  EXPECT_FALSE(unreachable.Connect());
  EXPECT_TRUE(log.HasStart(log::Level::Error, "LDAP server connection failed: ldap dial"))
      << log.All();
  // Without a connection every search fails, so no key is authorised.
  auto key = unreachable.GetKey("key-alpha");
  ASSERT_FALSE(key);
  // The kind tells a missing connection from a key that was not found, which would have been a
  // success with empty text.
  EXPECT_TRUE(key.error().Is(ErrorKind::kUnavailable)) << key.error().message;
  EXPECT_TRUE(log.HasStart(log::Level::Debug, "LDAP Key search failed: ")) << log.All();
}

// Each connecting mode is paired with a case that differs in trust alone, which shows that the
// server's certificate is really checked. The third case speaks TLS to the plain port, where the
// handshake must fail instead of falling back to an open connection.
TEST_F(LDAPStorageHandlerTest, TlsWhenTheProviderAsksForIt) {
  struct Case {
    std::string name;
    Json tls_settings;
    int port;
    bool trust_directory;
    bool connects;
  } cases[] = {
      {"LDAPS", {{"ldap_use_ssl", true}}, directory_->tls_port(), true, true},
      {"StartTLS", {{"ldap_start_tls", true}}, directory_->port(), true, true},
      {"LDAPS to the plain port", {{"ldap_use_ssl", true}}, directory_->port(), true, false},
      {"LDAPS, authority not trusted", {{"ldap_use_ssl", true}}, directory_->tls_port(), false,
       false},
      {"StartTLS, authority not trusted", {{"ldap_start_tls", true}}, directory_->port(), false,
       false},
  };
  for (const auto& c : cases) {
    // Trust is set through a free function and not per store, so every case sets its own before
    // connecting. The loop is followed by a reset, so that the last case's choice does not carry
    // over to later tests.
    ASSERT_TRUE(platform::ldap::SetTrustedCAFile(c.trust_directory ? directory_->tls().ca_cert
                                                                   : ""));
    Json meta = DirectoryMeta(c.port);
    // Lays the case's TLS flag over the plain settings; the flag not mentioned stays absent and is
    // read as false.
    meta.update(c.tls_settings);
    LDAPStorageHandler store;
    ASSERT_TRUE(store.LoadConfFromMeta(meta)) << c.name;
    EXPECT_EQ(store.Connect(), c.connects) << c.name;
    if (c.connects) {
      // A lookup follows the connection, to prove that it carries searches and did not merely
      // open.
      auto found = store.GetKey("key-alpha");
      ASSERT_TRUE(found) << c.name << ": " << found.error().message;
      EXPECT_EQ(*found, R"({"org_id":"org-alpha","rate":10})") << c.name;
    }
  }
  ASSERT_TRUE(platform::ldap::SetTrustedCAFile(""));
  Json mistyped = DirectoryMeta(directory_->port());
  // The flag may be left out, but when it is present it must be a boolean. The text "yes" is
  // refused, so a provider that meant to ask for TLS is not quietly connected without it.
  mistyped["ldap_use_ssl"] = "yes";
  LDAPStorageHandler store;
  auto loaded = store.LoadConfFromMeta(mistyped);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message.find("\"ldap_use_ssl\" must be true or false"),
            std::string::npos)
      << loaded.error().message;
}

TEST_F(LDAPStorageHandlerTest, GetKeyReadsTheSessionAttributeOfTheEntryFound) {
  auto store = ConnectedStore();
  struct Case {
    const char* key;
    std::string session;  // empty: nothing found, no error
  };
  const std::vector<Case> cases = {
      {"key-alpha", R"({"org_id":"org-alpha","rate":10})"},
      {"key-two", R"({"org_id":"first-value"})"},      // the first of two values
      {"key-deep", R"({"org_id":"org-deep"})"},        // the whole subtree is searched
      {"key-outside", R"({"org_id":"org-outside"})"},  // through an alias in the base
      {"key-bare", ""},                                // an entry without the attribute
      {"no-such-key", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto found = store->GetKey(c.key);
    // Asserting success before comparing the text matters for the last three cases: their empty
    // answer must come as a value, not as an error.
    ASSERT_TRUE(found) << c.key << ": " << found.error().message;
    EXPECT_EQ(*found, c.session) << c.key;
  }
}

TEST_F(LDAPStorageHandlerTest, TheSessionAttributeNameMatchesExactly) {
  auto store = ConnectedStore();
  // Only the name that GetKey compares is changed. The requested attributes still include
  // "description", so the server returns the value and the mismatch arises in the store's own
  // comparison, giving empty text.
  store->SessionAttributeName = "Description";
  auto found = store->GetKey("key-alpha");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, "");
}

TEST_F(LDAPStorageHandlerTest, AnEntryWithoutTheAttributesAskedForIsAnError) {
  RecordedLog log;
  auto store = ConnectedStore();
  // With "uid" no longer requested, "key-bare" comes back with no attributes at all. The same key
  // under the default settings has its uid left and gives empty text, so the two outcomes differ
  // only by this line.
  store->Attributes = {"description"};
  auto found = store->GetKey("key-bare");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "Attributes for entry are empty");
  EXPECT_EQ(
      log.Count(log::Level::Error, "LDAP: No attributes found to check for session state. Failing"),
      1);
}

TEST_F(LDAPStorageHandlerTest, ABadFilterIsASearchError) {
  RecordedLog log;
  auto store = ConnectedStore();
  // The closing bracket is missing, so the search itself fails. That has to surface as an error,
  // because empty text would read as an unknown key.
  store->SearchString = "(uid=ORVKEYID";
  auto found = store->GetKey("key-alpha");
  ASSERT_FALSE(found);
  EXPECT_TRUE(log.HasStart(log::Level::Debug, "LDAP Key search failed: ldap search")) << log.All();
}

// The key comes from the client. Whatever filter syntax it holds matches only itself: at most
// the entry whose uid is exactly that text.
TEST_F(LDAPStorageHandlerTest, ClientKeysCannotChangeTheFilter) {
  auto store = ConnectedStore();
  struct Case {
    std::string key;
    std::string session;
  };
  // The explicit lengths keep the NUL inside the key: "key-alpha)" has 10 characters, so 11 takes
  // in the zero byte at which a plain C string would end. In the last case the stored uid contains
  // the characters \2a, which unescaped filter syntax would read as a star.
  const std::vector<Case> by_uid = {
      {"*", ""},      // would match every entry
      {"key-*", ""},  // would match key-alpha and others
      {"lit*", ""},   // would match lit*eral
      {"lit*eral", R"({"org_id":"org-literal-star"})"},
      {"a)(uid=*", R"({"org_id":"org-tricky"})"},  // the literal uid, not a second filter
      {"key-alpha)(uid=*", ""},
      {std::string("key-alpha)\0", 11), ""},  // cut at the NUL it would be (uid=key-alpha)
      {std::string("key-alpha\0", 10), ""},
      {"back\\2aslash", R"({"org_id":"org-backslash"})"},  // a backslash stays a backslash
  };
  for (const auto& c : by_uid) {
    auto found = store->GetKey(c.key);
    ASSERT_TRUE(found) << c.key << ": " << found.error().message;
    EXPECT_EQ(*found, c.session) << c.key;
  }

  // In a compound filter, unescaped keys could add whole terms: "*)(description=*" would turn the
  // uid term into (uid=*)(description=*), a valid filter that matches several entries. Escaped,
  // each of these keys is one odd uid that no entry has.
  store->SearchString = "(&(objectClass=inetOrgPerson)(uid=ORVKEYID))";
  for (const std::string key : {"*)(description=*", "*))(|(uid=*", "x)(|(cn=alpha)"}) {
    auto found = store->GetKey(key);
    ASSERT_TRUE(found) << key << ": " << found.error().message;
    EXPECT_EQ(*found, "") << key;
  }
  auto alpha = store->GetKey("key-alpha");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(*alpha, R"({"org_id":"org-alpha","rate":10})") << "the compound filter still works";
}

TEST_F(LDAPStorageHandlerTest, KeysAndSessionsStayOutOfTheLog) {
  // The recorder starts before the store connects, so the lines of Connect are searched for the
  // key and the session as well.
  RecordedLog log;
  auto store = ConnectedStore();
  ASSERT_TRUE(store->GetKey("key-alpha"));
  EXPECT_EQ(log.Count(log::Level::Debug, "Searching for filter: ****lpha"), 1) << log.All();
  // The masked key stands in the filter as it is, with its stars unescaped, because this text is
  // built for the log and is not sent to the server.
  EXPECT_EQ(log.Count(log::Level::Warning, "Search filter is: (uid=****lpha)"), 1) << log.All();
  EXPECT_EQ(log.Count(log::Level::Debug, "Found Key: ****lpha"), 1) << log.All();
  // The exact lines above cover the known messages; this loop looks at every recorded entry, so a
  // new log line that carried the key or the session's org would fail here.
  for (const auto& record : log.Records()) {
    EXPECT_EQ(record.message.find("key-alpha"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("org-alpha"), std::string::npos) << record.message;
  }
}

// Request tasks search while a reconnect replaces the connection under them.
TEST_F(LDAPStorageHandlerTest, SearchesFromManyTasksAtOnceEachGetTheirOwnEntry) {
  test_support::LogCapture quiet;
  auto store = ConnectedStore();
  // Each key has its own expected answer, so a result delivered to the wrong task would show up as
  // a mismatch.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"key-alpha", R"({"org_id":"org-alpha","rate":10})"},
      {"key-deep", R"({"org_id":"org-deep"})"},
      {"key-two", R"({"org_id":"first-value"})"},
      {"no-such-key", ""}};
  // The tasks only count mismatches, in an atomic because they run side by side, and the total is
  // checked once at the end.
  std::atomic<int> wrong{0};
  std::atomic<bool> searching{true};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 6; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        // The starting key is shifted by the task number, so tasks tend to ask for different keys
        // at the same time. With four keys, task 0 begins with "key-alpha" and task 5, as 5 % 4 =
        // 1, with "key-deep".
        const auto& [key, session] = keys[(t + i) % keys.size()];
        auto found = store->GetKey(key);
        if (!found || *found != session) ++wrong;
      }
    });
  }
  // Connect replaces the connection over and over while searches run. A search sees either the old
  // or the new one, since the swap takes the same lock as the search, and so none of them should
  // fail.
  std::thread reconnect([&] {
    while (searching) EXPECT_TRUE(store->Connect());
  });
  // The order matters: joining the searches first keeps the reconnects going until the last one is
  // done, and the flag must drop before the reconnect thread is joined, or that join would not
  // return.
  for (auto& task : tasks) task.join();
  searching = false;
  reconnect.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Every other operation writes nothing, logs its line and gives its fixed answer.
TEST_F(LDAPStorageHandlerTest, OtherOperationsAreLoggedNoOps) {
  using log::Level;
  // Connected before any recorder exists, so the line that Connect logs is not counted among those
  // of the first operation.
  auto store = ConnectedStore();
  struct Case {
    const char* operation;
    Level level;
    std::string_view message;
    // Operations that return nothing are followed by ", true" in their case, which leaves the log
    // line as the thing being checked for them.
    std::function<bool(LDAPStorageHandler&)> answers;  // true when the result is as expected
  };
  // The texts are written out again because the constants in the handler's source sit in an
  // unnamed namespace. A change of wording there, odd spelling included, has to be repeated here.
  const std::string_view read_only = "LDAP storage is READ ONLY";
  const std::string_view not_implemented = "Not implemented";
  const std::string_view skipped = "Not implementated";
  const std::string_view no_window = "Not Implemented!";
  const auto no_hits = [](const WindowHits& h) { return h.count == 0 && h.members.empty(); };
  const std::vector<Case> cases = {
      {"AddToSet", Level::Error, not_implemented,
       [](auto& s) { return s.AddToSet("k", "v"), true; }},
      {"AddToSortedSet", Level::Error, not_implemented,
       [](auto& s) { return s.AddToSortedSet("k", "v", 1), true; }},
      {"AppendToSet", Level::Error, not_implemented,
       [](auto& s) { return s.AppendToSet("k", "v"), true; }},
      {"Decrement", Level::Warning, read_only, [](auto& s) { return s.Decrement("k"), true; }},
      {"DeleteAllKeys", Level::Warning, skipped, [](auto& s) { return !s.DeleteAllKeys(); }},
      {"DeleteKey", Level::Warning, read_only, [](auto& s) { return !s.DeleteKey("key-alpha"); }},
      {"DeleteKeys", Level::Warning, read_only,
       [](auto& s) { return !s.DeleteKeys({"key-alpha"}); }},
      {"DeleteRawKey", Level::Warning, read_only,
       [](auto& s) { return !s.DeleteRawKey("key-alpha"); }},
      {"DeleteScanMatch", Level::Error, not_implemented,
       [](auto& s) { return !s.DeleteScanMatch("*"); }},
      {"Exists", Level::Error, not_implemented,
       [](auto& s) {
         // Two things are checked: that the Result holds a value, and that this value is false,
         // even though the directory does contain the key.
         auto r = s.Exists("key-alpha");
         return r && !*r;
       }},
      {"GetAndDeleteSet", Level::Error, not_implemented,
       [](auto& s) { return s.GetAndDeleteSet("k").empty(); }},
      {"GetExp", Level::Warning, skipped,
       [](auto& s) {
         auto r = s.GetExp("key-alpha");
         return r && *r == 0;
       }},
      {"GetKeyPrefix", Level::Error, not_implemented,
       [](auto& s) { return s.GetKeyPrefix().empty(); }},
      {"GetKeys", Level::Warning, skipped, [](auto& s) { return s.GetKeys("").empty(); }},
      {"GetKeysAndValues", Level::Warning, skipped,
       [](auto& s) { return s.GetKeysAndValues().empty(); }},
      {"GetKeysAndValuesWithFilter", Level::Warning, skipped,
       [](auto& s) { return s.GetKeysAndValuesWithFilter("key").empty(); }},
      {"GetListRange", Level::Error, not_implemented,
       [](auto& s) {
         auto r = s.GetListRange("k", 0, -1);
         return r && r->empty();
       }},
      {"GetMultiKey", Level::Warning, skipped,
       [](auto& s) {
         auto r = s.GetMultiKey({"key-alpha"});
         return r && r->empty();
       }},
      {"GetRawKey", Level::Warning, skipped,
       [](auto& s) {
         auto r = s.GetRawKey("key-alpha");
         return r && r->empty();
       }},
      {"GetRollingWindow", Level::Warning, no_window,
       [=](auto& s) { return no_hits(s.GetRollingWindow("k", 60, false)); }},
      {"GetSet", Level::Error, not_implemented,
       [](auto& s) {
         auto r = s.GetSet("k");
         return r && r->empty();
       }},
      {"GetSortedSetRange", Level::Error, not_implemented,
       [](auto& s) {
         auto r = s.GetSortedSetRange("k", "-inf", "+inf");
         return r && r->members.empty() && r->scores.empty();
       }},
      {"IncrememntWithExpire", Level::Warning, read_only,
       [](auto& s) { return s.IncrememntWithExpire("quota-k", 60) == 999; }},
      {"RemoveFromList", Level::Error, not_implemented,
       [](auto& s) { return s.RemoveFromList("k", "v").has_value(); }},
      {"RemoveFromSet", Level::Error, not_implemented,
       [](auto& s) { return s.RemoveFromSet("k", "v"), true; }},
      {"RemoveSortedSetRange", Level::Error, not_implemented,
       [](auto& s) { return s.RemoveSortedSetRange("k", "-inf", "+inf").has_value(); }},
      {"SetExp", Level::Warning, skipped,
       [](auto& s) { return s.SetExp("key-alpha", 60).has_value(); }},
      {"SetKey", Level::Warning, read_only,
       [](auto& s) { return s.SetKey("key-alpha", "{}", 0).has_value(); }},
      {"SetRawKey", Level::Warning, read_only,
       [](auto& s) { return s.SetRawKey("key-alpha", "{}", 0).has_value(); }},
      {"SetRollingWindow", Level::Warning, no_window,
       [=](auto& s) { return no_hits(s.SetRollingWindow("k", 60, "-1", false)); }},
  };
  for (const auto& c : cases) {
    // A new recorder for each case means the records belong to that one operation, so the size
    // check below can demand exactly one line.
    RecordedLog log;
    EXPECT_TRUE(c.answers(*store)) << c.operation;
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u) << c.operation << ":\n" << log.All();
    EXPECT_EQ(records[0].level, c.level) << c.operation;
    EXPECT_EQ(records[0].message, c.message) << c.operation;
  }
  // The writes and deletes above changed nothing in the directory.
  auto alpha = store->GetKey("key-alpha");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(*alpha, R"({"org_id":"org-alpha","rate":10})");
}

}  // namespace
}  // namespace orv::gatewaylib::storage::ldap
