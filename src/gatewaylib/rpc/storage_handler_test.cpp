/*
 * Runs the storage handler and the RPC link against a scripted service inside the test, and checks
 * both what a call returns and which requests the service recorded. A test scripts the functions
 * it cares about with lambdas, builds a Handler or a bare RpcLink on the service's address, makes
 * its calls, then reads the record back in arrival order. Variables captured by the scripts are
 * declared before the service, so they outlive it. The link connects and logs in first, so a Login
 * normally precedes the calls under test.
 */
#include "gatewaylib/rpc/storage_handler.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/rpc/remote_functions.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "tests/support/gatewaylib/remote_functions_service.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::rpc {
namespace {

using namespace std::chrono_literals;
using test_support::RemoteFunctionsService;
using Answer = RemoteFunctionsService::Answer;
using Service = RemoteFunctionsService;

// Tests that expect a single preamble or a single accepted connection rely on the pool size of 1.
// The key is the text that the cold-start test's Login script compares against.
LinkOptions OptionsFor(test_support::RpcTestService& service) {
  LinkOptions options;
  options.slave.UseRPC = true;
  options.slave.ConnectionString = service.address();
  options.slave.APIKey = "node-api-key";
  options.slave.RPCPoolSize = 1;
  return options;
}

// The cold-start test counts four Login requests under this policy, so check that count when
// changing these numbers.
constexpr BackOff kQuickBackOff{4, 5ms, 1.5, 0.5, 50ms, 60000ms};

// The store is given a pointer to link, so link must stay declared first: members are destroyed in
// reverse order, and the store then goes before the link it points to.
struct Handler {
  RpcLink link{kQuickBackOff};
  std::unique_ptr<RPCStorageHandler> store;
  Handler(test_support::RpcTestService& service, std::string prefix, bool hash,
          bool cache = false) {
    store = std::make_unique<RPCStorageHandler>(
        RPCStorageSettings{.link = &link,
                           .key_prefix = std::move(prefix),
                           .hash_keys = hash,
                           .enable_rpc_cache = cache,
                           .link_options = OptionsFor(service)});
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(store->Connect());
  }
};

TEST(RpcStorage, ThePreambleThenLoginAndOneRepeatAfterAccessDenied) {
  int deletes = 0;
  Service service({{"DeleteKey", [&](const Value&) -> Result<Value> {
                      // The first deletion is refused and the second succeeds, so the record must
                      // read login, refused call, new login, repeated call, while the caller just
                      // sees success.
                      if (++deletes == 1) return Fail("Access Denied");
                      return Value(true);
                    }}});
  Handler h(*service, "apikey-", false);
  EXPECT_TRUE(h.store->DeleteKey("abc"));
  EXPECT_EQ(service->Calls(),
            (std::vector<std::string>{".Login", ".DeleteKey", ".Login", ".DeleteKey"}));
  auto again = service.RequestsOf("DeleteKey");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(*again[1].AsText(), "apikey-abc");

  ASSERT_EQ(service->Preambles().size(), 1u);
  const std::string preamble = service->Preambles()[0];
  // 44 bytes: six of text, a length byte of 0x24 (36), the 36 characters of the connection id, and
  // a final 1, the value the transport writes when compression is on.
  ASSERT_EQ(preamble.size(), 6u + 1 + 36 + 1);
  EXPECT_EQ(preamble.substr(0, 6), "proto2");
  EXPECT_EQ(preamble[6], '\x24');
  EXPECT_EQ(preamble.substr(7, 36), h.link.ConnectionId());
  EXPECT_EQ(preamble.back(), '\x01');
}

TEST(RpcStorage, AServiceThatKeepsRefusingGetsOneRepeatThenTheFallback) {
  Service service(
      {{"DeleteKey", [](const Value&) -> Result<Value> { return Fail("Access Denied"); }},
       {"GetKey", [](const Value&) -> Result<Value> { return Fail("Access Denied"); }}});
  Handler h(*service, "", false);
  // A second refusal ends the operation. The deletion reports it as false; the read reports "key
  // not found" and not the service's own text.
  EXPECT_FALSE(h.store->DeleteKey("k"));
  EXPECT_EQ(service.RequestsOf("DeleteKey").size(), 2u);
  auto missing = h.store->GetKey("k");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "key not found");
  EXPECT_EQ(service.RequestsOf("GetKey").size(), 2u);
  EXPECT_EQ(service.RequestsOf("Login").size(), 3u);  // the first and one per refused operation
}

TEST(RpcStorage, KeyNamingAndTheRequestsEachOperationSends) {
  Service service(
      {{"GetKey", [](const Value&) -> Result<Value> { return Value("session"); }},
       {"GetExp", [](const Value&) -> Result<Value> { return Value(std::int64_t{42}); }},
       {"IncrememntWithExpire",
        [](const Value&) -> Result<Value> { return Value(std::int64_t{7}); }},
       {"DeleteKeys", [](const Value&) -> Result<Value> { return Value(true); }}});
  // With hashing on, GetKey sends the prefix followed by the hash of the name. Decrement and
  // IncrememntWithExpire send the name as given, so their requests hold plain "abc" and "rate".
  Handler h(*service, "apikey-", true);
  EXPECT_EQ(h.store->GetKey("abc").value_or("?"), "session");
  EXPECT_EQ(*service.RequestsOf("GetKey")[0].AsText(), "apikey-" + storage::HashStr("abc"));
  h.store->Decrement("abc");
  EXPECT_EQ(*service.RequestsOf("Decrement")[0].AsText(), "abc");
  EXPECT_EQ(h.store->GetExp("abc").value_or(0), 42);
  EXPECT_EQ(h.store->IncrememntWithExpire("rate", 60), 7);
  apidef::InboundData sent;
  ASSERT_TRUE(FromValue(service.RequestsOf("IncrememntWithExpire")[0], sent));
  EXPECT_EQ(sent.KeyName, "rate");
  // The lifetime travels in different fields: 60 arrives in Expire here, while SetKey below puts
  // its 30 in Timeout.
  EXPECT_EQ(sent.Expire, 60);

  ASSERT_TRUE(h.store->SetKey("abc", "{\"s\":1}", 30));
  ASSERT_TRUE(FromValue(service.RequestsOf("SetKey")[0], sent));
  EXPECT_EQ(sent.KeyName, "apikey-" + storage::HashStr("abc"));
  EXPECT_EQ(sent.SessionState, "{\"s\":1}");
  EXPECT_EQ(sent.Timeout, 30);
  // A raw key travels through SetKey under its own name.
  ASSERT_TRUE(h.store->SetRawKey("raw-name", "v", 5));
  ASSERT_TRUE(FromValue(service.RequestsOf("SetKey")[1], sent));
  EXPECT_EQ(sent.KeyName, "raw-name");
  EXPECT_EQ(sent.SessionState, "v");

  // An empty list succeeds without a request; two keys travel together in one request.
  EXPECT_TRUE(h.store->DeleteKeys({}));
  EXPECT_TRUE(service.RequestsOf("DeleteKeys").empty());
  EXPECT_TRUE(h.store->DeleteKeys({"a", "b"}));
  ASSERT_EQ(service.RequestsOf("DeleteKeys").size(), 1u);
  EXPECT_EQ(service.RequestsOf("DeleteKeys")[0].AsList()->size(), 2u);

  h.store->AppendToSet("list", "item");
  ASSERT_TRUE(FromValue(service.RequestsOf("AppendToSet")[0], sent));
  EXPECT_EQ(sent.Value, "item");
}

TEST(RpcStorage, UnsupportedOperationsNeverCallTheService) {
  Service service({});
  Handler h(*service, "", false);
  // Taken after the constructor has logged in, so the last comparison counts just what the
  // operations below send.
  auto before = service->Calls().size();
  // The value_or default is the opposite of the expected value, so an error would come out as true
  // and fail the check.
  EXPECT_EQ(h.store->Exists("k").value_or(true), false);
  EXPECT_TRUE(h.store->GetSet("k").value().empty());
  EXPECT_TRUE(h.store->GetListRange("k", 0, -1).value().empty());
  // These two report success although nothing is sent, whereas DeleteAllKeys reports failure. A
  // true here is no proof that the service changed anything.
  EXPECT_TRUE(h.store->RemoveFromList("k", "v"));
  EXPECT_TRUE(h.store->SetExp("k", 5));
  EXPECT_FALSE(h.store->DeleteAllKeys());
  EXPECT_TRUE(h.store->GetKeys("").empty());
  EXPECT_EQ(service->Calls().size(), before);
}

TEST(RpcStorage, AbsentAndWrongAnswersTakeTheFallbacks) {
  Service service(
      {{"GetKey", [](const Value&) -> Result<Value> { return Value(std::int64_t{5}); }},
       {"GetKeysAndValues",
        [](const Value&) -> Result<Value> {
          // Two keys against one value cannot be paired; the expected result is an empty map, not
          // a partial one.
          return ToValue(apidef::KeysValuesPair{{"a", "b"}, {"only-one"}});
        }},
       {"GetApiDefinitions", [](const Value&) -> Result<Value> { return Value(true); }}});
  Handler h(*service, "", false);
  // SetRollingWindow, IncrememntWithExpire and GetPolicies have no script and stand for absent
  // answers. GetKey gets a number and GetApiDefinitions a boolean where text is expected.
  EXPECT_EQ(h.store->SetRollingWindow("w", 60, "-1", false).count, 0);
  EXPECT_EQ(h.store->IncrememntWithExpire("i", 1), 0);
  EXPECT_FALSE(h.store->GetKey("k"));
  EXPECT_TRUE(h.store->GetKeysAndValues().empty());
  EXPECT_EQ(h.store->GetApiDefinitions("org", {"a"}), "");
  EXPECT_EQ(h.store->GetPolicies("org"), "");
  apidef::InboundData window;
  ASSERT_TRUE(FromValue(service.RequestsOf("SetRollingWindow")[0], window));
  EXPECT_EQ(window.Per, 60);
  EXPECT_EQ(window.Expire, -1);
  apidef::DefRequest defs;
  ASSERT_TRUE(FromValue(service.RequestsOf("GetApiDefinitions")[0], defs));
  EXPECT_EQ(defs.OrgId, "org");
  EXPECT_EQ(defs.Tags, (record::NullableList<std::string>{"a"}));
}

TEST(RpcStorage, FilteredKeysComeBackWithoutThePrefix) {
  Service service(
      {{"GetKeysAndValuesWithFilter", [](const Value&) -> Result<Value> {
          // Keys and values are parallel lists matched by position, so orgkey.x1 pairs with 1. The
          // filter "x" goes out as "orgkey.x*", and the prefix is cut from the names that return.
          return ToValue(apidef::KeysValuesPair{{"orgkey.x1", "orgkey.x2"}, {"1", "2"}});
        }}});
  Handler h(*service, "orgkey.", false);
  auto found = h.store->GetKeysAndValuesWithFilter("x");
  EXPECT_EQ(*service.RequestsOf("GetKeysAndValuesWithFilter")[0].AsText(), "orgkey.x*");
  EXPECT_EQ(found, (std::map<std::string, std::string>{{"x1", "1"}, {"x2", "2"}}));
}

TEST(RpcStorage, TheResultCacheKeepsAnswersNotErrors) {
  int calls = 0;
  Service service({{"GetKey", [&](const Value& key) -> Result<Value> {
                      ++calls;
                      if (*key.AsText() == "missing") return Fail("not there");
                      return Value("cached value");
                    }}});
  Handler h(*service, "", false, true);
  EXPECT_EQ(h.store->GetRawKey("k").value_or("?"), "cached value");
  EXPECT_EQ(h.store->GetRawKey("k").value_or("?"), "cached value");
  // The second read of "k" came from the cache. Both reads of "missing" reach the service, which
  // takes the count from 1 to 3.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(h.store->GetRawKey("missing"));
  EXPECT_FALSE(h.store->GetRawKey("missing"));
  EXPECT_EQ(calls, 3);
}

// A key read at once by several nodes (a code exchanged twice): only the node whose deletion
// removed it gets the value; a failed deletion hands it to nobody, even from the result cache.
TEST(RpcStorage, ATakenKeyGoesToTheOneCallerWhoseDeletionRemovedIt) {
  std::mutex mu;
  std::condition_variable both_read;
  int reads = 0;
  std::map<std::string, std::string> keys{{"oauth-authorize.code1", "grant"}};
  bool refuse_deletes = false;
  Service service({{"GetKey", [&](const Value& key) -> Result<Value> {
                      std::unique_lock lock(mu);
                      auto found = keys.find(*key.AsText());
                      // The answer is settled before the wait, so both callers are told "grant"
                      // even if one deletes the key as soon as it is released. This forces the
                      // race under test.
                      Result<Value> answer = found == keys.end()
                                                 ? Result<Value>(Fail("key not found"))
                                                 : Result<Value>(Value(found->second));
                      // The first two reads are answered only once both have read the store.
                      if (++reads <= 2) {
                        both_read.notify_all();
                        // Waiting releases mu, which lets the second read in; that one finds reads
                        // already at 2 and goes straight on.
                        both_read.wait_for(lock, 10s, [&] { return reads >= 2; });
                      }
                      return answer;
                    }},
                   {"DeleteKey", [&](const Value& key) -> Result<Value> {
                      std::lock_guard lock(mu);
                      if (refuse_deletes) return Fail("Redis is down");
                      // erase returns 1 for the deletion that found the key and 0 for the later
                      // one, so one caller hears true and the other false.
                      return Value(keys.erase(*key.AsText()) == 1);
                    }}});
  // Separate handlers have separate links, so the two reads can be in flight together.
  Handler first(*service, "", false, true), second(*service, "", false, true);
  Result<std::string> a, b;
  std::thread other([&] { b = second.store->TakeKey("oauth-authorize.code1"); });
  a = first.store->TakeKey("oauth-authorize.code1");
  other.join();
  // Exactly one side may hold a value, and the next line takes it from whichever side won. Both
  // must have tried the deletion, hence two requests.
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ(a.value_or(b.value_or("")), "grant");
  EXPECT_EQ(service.RequestsOf("DeleteKey").size(), 2u);

  keys["oauth-authorize.code2"] = "grant";
  ASSERT_EQ(first.store->GetKey("oauth-authorize.code2").value_or(""), "grant");  // now cached
  // The value is now in the store and in the cache of first, yet TakeKey must not return it,
  // because no deletion confirmed the take.
  refuse_deletes = true;
  auto refused = first.store->TakeKey("oauth-authorize.code2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "key not found");
}

TEST(RpcStorage, KeysInLogsAndErrorEventsAreMasked) {
  Service service(
      {{"DeleteKey", [](const Value&) -> Result<Value> { return Fail("Access Denied"); }}});
  std::vector<std::string> events;
  Handler h(*service, "apikey-", false);
  RpcLink& link = h.link;
  LinkHooks hooks;
  hooks.error_event = [&](const std::string& job, const std::string& event, const std::string&,
                          const std::map<std::string, std::string>& details) {
    events.push_back(job + " " + event + " " + details.at("keyName") + " " +
                     details.at("fixedKeyName"));
  };
  // The Handler has already connected without hooks; this second Connect must install them on the
  // live link for the events below to arrive.
  ASSERT_TRUE(link.Connect(OptionsFor(*service), hooks));
  ::setenv("ORV_LOGLEVEL", "debug", 1);
  {
    test_support::LogCapture log;
    EXPECT_FALSE(h.store->DeleteKey("supersecret-key-1234"));
    // The mask keeps the last four characters: supersecret-key-1234 becomes ****1234.
    EXPECT_EQ(log.Text().find("supersecret"), std::string::npos) << log.Text();
    EXPECT_GE(log.Count("DEL Key was: ****1234"), 1) << log.Text();
  }
  ::unsetenv("ORV_LOGLEVEL");
  orv::log::Get();               // the level follows the environment again
  ASSERT_EQ(events.size(), 2u);  // the call and its one repeat
  EXPECT_EQ(events[0], "gorpcDispatcherClientCall DeleteKey ****1234 ****1234");
}

TEST(RpcLink, AColdStartThatCannotLogInRunsOnBackupsUntilALoginSucceeds) {
  std::atomic<bool> accept{false};
  Service service({{"Login", [&](const Value& key) -> Result<Value> {
                      EXPECT_EQ(*key.AsText(), "node-api-key");
                      return Value(accept.load());
                    }}});
  RpcLink link(kQuickBackOff);
  // Atomic because the loaded hook runs on another thread than the test.
  std::atomic<int> loaded{0}, recovered{0};
  LinkHooks hooks;
  hooks.emergency_mode_loaded = [&] { ++loaded; };
  hooks.emergency_mode = [&] { ++recovered; };
  // Connect reports true although the logins were refused: running on backups counts as usable,
  // but not as a load.
  EXPECT_TRUE(link.Connect(OptionsFor(*service), hooks));
  EXPECT_EQ(service.RequestsOf("Login").size(), 4u);
  EXPECT_TRUE(link.EmergencyMode());
  EXPECT_TRUE(link.EmergencyModeLoaded());
  EXPECT_EQ(link.LoadCounts(), 0);
  link.Stop();  // joins the loaded hook's thread
  EXPECT_EQ(loaded.load(), 1);
}

TEST(RpcLink, ALaterLoginEndsTheEmergencyAndCountsLoads) {
  std::atomic<bool> accept{false};
  Service service({{"Login", [&](const Value&) -> Result<Value> { return Value(accept.load()); }}});
  RpcLink link(kQuickBackOff);
  std::atomic<int> recovered{0};
  LinkHooks hooks;
  hooks.emergency_mode = [&] { ++recovered; };
  EXPECT_TRUE(link.Connect(OptionsFor(*service), hooks));
  ASSERT_TRUE(link.EmergencyMode());
  // The same service now accepts, so one explicit Login must clear both emergency flags, run the
  // recovery hook and count a load.
  accept = true;
  EXPECT_TRUE(link.Login());
  EXPECT_FALSE(link.EmergencyMode());
  EXPECT_FALSE(link.EmergencyModeLoaded());
  EXPECT_EQ(recovered.load(), 1);
  EXPECT_EQ(link.LoadCounts(), 1);
  // Outside an emergency a login still counts a load, but does not run the recovery hook again.
  EXPECT_TRUE(link.Login());
  EXPECT_EQ(link.LoadCounts(), 2);
  EXPECT_EQ(recovered.load(), 1);
  // Connected already: a second Connect neither dials nor logs in.
  auto logins = service.RequestsOf("Login").size();
  EXPECT_TRUE(link.Connect(OptionsFor(*service), hooks));
  EXPECT_EQ(service.RequestsOf("Login").size(), logins);
  EXPECT_EQ(service->Accepted(), 1);
}

TEST(RpcLink, GroupLoginSendsTheBuildersRecordAndTakesNilAsSuccess) {
  Service service({});
  RpcLink link(kQuickBackOff);
  auto options = OptionsFor(*service);
  // A non-empty group id switches the login to LoginWithGroup, whose argument is the record the
  // group_login hook builds.
  options.slave.GroupID = "group-1";
  LinkHooks hooks;
  hooks.group_login = [](const std::string& key, const std::string& group) {
    return ToValue(apidef::GroupLoginRequest{key, group});
  };
  EXPECT_TRUE(link.Connect(options, hooks));
  EXPECT_FALSE(link.EmergencyMode());
  EXPECT_EQ(link.LoadCounts(), 1);
  ASSERT_EQ(service.RequestsOf("LoginWithGroup").size(), 1u);
  apidef::GroupLoginRequest sent;
  ASSERT_TRUE(FromValue(service.RequestsOf("LoginWithGroup")[0], sent));
  EXPECT_EQ(sent.UserKey, "node-api-key");
  EXPECT_EQ(sent.GroupID, "group-1");
  EXPECT_TRUE(service.RequestsOf("Login").empty());
}

TEST(RpcLink, PoolSizeZeroOpensTwentyConnectionsWithOneId) {
  Service service({});
  RpcLink link(kQuickBackOff);
  auto options = OptionsFor(*service);
  options.slave.RPCPoolSize = 0;
  ASSERT_TRUE(link.Connect(options, {}));
  while (service->Preambles().size() < 20) std::this_thread::sleep_for(10ms);
  // Connections open in the background, so Connect can return before all twenty preambles have
  // arrived; hence the wait above.
  auto preambles = service->Preambles();
  EXPECT_EQ(preambles.size(), 20u);
  for (const auto& p : preambles) EXPECT_EQ(p, preambles[0]);
}

TEST(RpcLink, WithoutAnApiKeyTheLinkIsNotUsable) {
  Service service({});
  RpcLink link(kQuickBackOff);
  auto options = OptionsFor(*service);
  // The missing key must be noticed before dialling: no call is recorded and no connection
  // accepted.
  options.slave.APIKey.clear();
  EXPECT_FALSE(link.Connect(options, {}));
  EXPECT_FALSE(link.Connect(options, {}));  // asked again: still not usable
  EXPECT_FALSE(link.Login());
  EXPECT_TRUE(service->Calls().empty());
  EXPECT_EQ(service->Accepted(), 0);
}

}  // namespace
}  // namespace orv::gatewaylib::rpc
