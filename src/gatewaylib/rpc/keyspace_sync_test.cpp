/*
 * Checks how RpcSync turns updates from the management service into calls on the node's handlers,
 * and how its loops start and stop. A Node connects a store over an RpcLink to a test service with
 * canned answers, while RecordingActions writes each handler call as a line into a Recorded. The
 * tests compare those lines, order included, or look at the requests the service received. Polls
 * hand their work to tasks, so the tests call WaitTasks before they read the lines.
 */
#include "gatewaylib/rpc/keyspace_sync.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "gatewaylib/apidef/rpc_records.hpp"
#include "tests/support/gatewaylib/remote_functions_service.hpp"

namespace orv::gatewaylib::rpc {
namespace {

using namespace std::chrono_literals;
using test_support::RemoteFunctionsService;

// What the node's handlers were asked to do, one line each.
struct Recorded {
  // Handlers can run on RpcSync's tasks while the test thread reads, so both sides take this lock.
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  // Returns a copy, so the caller can compare it after the lock is released.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// The hooks keep a reference to r, so r must outlive the RpcSync that holds them; the tests
// declare it first, which destroys it last. drop_session_cache stays empty and therefore leaves no
// line in the expected results.
KeySpaceActions RecordingActions(Recorded& r) {
  auto flag = [](bool b) { return b ? "reset" : "keep"; };
  KeySpaceActions a;
  a.delete_key = [&r, flag](const std::string& k, const std::string& api, bool reset) {
    r.Add("delete " + k + " " + api + " " + flag(reset));
  };
  a.delete_hashed_key = [&r, flag](const std::string& h, const std::string& api, bool reset) {
    r.Add("delete-hashed " + h + " [" + api + "] " + flag(reset));
  };
  a.revoke_token = [&r](const std::string& api, const std::string& token, const std::string& hint) {
    r.Add("revoke " + api + " " + token + " [" + hint + "]");
    return true;
  };
  a.revoke_all_tokens = [&r](const std::string& api, const std::string& client,
                             const std::string& secret) -> std::optional<std::vector<std::string>> {
    r.Add("revoke-all " + api + " " + client + " " + secret);
    // These two tokens must show up again as deletions, fetches and extra names in the
    // notification.
    return std::vector<std::string>{"t1", "t2"};
  };
  a.add_key = [&r](const std::string& key, const std::string& session) {
    r.Add("add " + key + " " + session);
  };
  a.notify = [&r](const std::string& command, const std::string& payload) {
    r.Add("notify " + command + " " + payload);
  };
  return a;
}

// The store holds a pointer to link, so link is declared first and outlives it.
struct Node {
  // Short waits keep a failing login quick: at most four attempts, with pauses spread around 5,
  // 7.5 and 11.25 ms.
  RpcLink link{BackOff{4, 5ms, 1.5, 0.5, 50ms, 60000ms}};
  std::unique_ptr<RPCStorageHandler> store;
  Node(test_support::RpcTestService& service, std::string prefix = "apikey-") {
    LinkOptions options;
    options.slave.ConnectionString = service.address();
    options.slave.APIKey = "node-key";
    options.slave.RPCPoolSize = 1;
    store = std::make_unique<RPCStorageHandler>(RPCStorageSettings{
        .link = &link, .key_prefix = std::move(prefix), .link_options = options});
    EXPECT_TRUE(store->Connect());
  }
};

// Echoes the requested key into the session, so an "add" line shows which name was asked for.
RemoteFunctionsService::Answer SessionOfKey() {
  return [](const Value& key) -> Result<Value> { return Value("session-of-" + *key.AsText()); };
}

TEST(RpcKeySpace, EntriesAreClassifiedInOrder) {
  using Kind = KeySpaceChange::Kind;
  // A marker counts only with the number of fields it needs, and an unknown last field, as in
  // a:b:c, leaves the whole entry a plain key.
  const std::pair<std::string, Kind> cases[] = {
      {"plainkey", Kind::kPlain},
      {"key:resetQuota", Kind::kResetQuota},
      {"tok:api:oAuthRevokeToken", Kind::kRevokeToken},
      {"tok:api:oAuthRevokeAccessToken", Kind::kRevokeToken},
      {"tok:api:oAuthRevokeRefreshToken", Kind::kRevokeToken},
      {"api:client:secret:revoke_all_tokens", Kind::kRevokeClient},
      {"abc:hashed", Kind::kHashed},
      {"tok:oAuthRevokeToken", Kind::kPlain},  // two fields only
      {"a:b:c", Kind::kPlain},
  };
  for (const auto& [entry, kind] : cases) EXPECT_EQ(ClassifyChange(entry).kind, kind) << entry;
}

// The lines are compared as soon as ProcessKeySpaceChanges returns, so all its handler calls must
// be done by then.
TEST(RpcKeySpace, UpdatesAreAppliedThroughTheNodesHandlers) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> done;
  };
  // Entries of one update affect each other: h1:resetQuota turns the deletion of h1:hashed into
  // one with a reset, and is itself deleted under its full text but fetched again as h1. A single
  // revoked token is not fetched again. For revoke_all_tokens the update grows by the tokens the
  // hook returned, so t1 and t2 are deleted, fetched and announced after the entry itself.
  const Case cases[] = {
      {"a plain key",
       {"k1"},
       {"delete k1 -1 keep", "add k1 session-of-k1", "notify KeySpaceUpdateNotification k1"}},
      {"a hashed key with its quota reset",
       {"h1:hashed", "h1:resetQuota"},
       {"delete-hashed h1 [] reset", "add h1 session-of-h1", "delete h1:resetQuota -1 reset",
        "add h1 session-of-h1", "notify KeySpaceUpdateNotification h1:hashed,h1:resetQuota"}},
      {"a refresh token revoked",
       {"tok:api1:oAuthRevokeRefreshToken"},
       {"revoke api1 tok [refresh_token]",
        "notify KeySpaceUpdateNotification tok:api1:oAuthRevokeRefreshToken"}},
      {"a hashed token",
       {"abc#hashed:api1:oAuthRevokeToken"},
       {"delete-hashed abc [api1] keep",
        "notify KeySpaceUpdateNotification abc#hashed:api1:oAuthRevokeToken"}},
      {"every token of a client",
       {"api1:client1:secret1:revoke_all_tokens"},
       {"revoke-all api1 client1 secret1", "delete t1 -1 keep", "add t1 session-of-t1",
        "delete t2 -1 keep", "add t2 session-of-t2",
        "notify KeySpaceUpdateNotification api1:client1:secret1:revoke_all_tokens,t1,t2"}},
  };
  RemoteFunctionsService service({{"GetKey", SessionOfKey()}});
  Node node(*service);
  for (const auto& c : cases) {
    // A recorder and an RpcSync of its own keep one case's lines out of the next; only the
    // connected node is shared.
    Recorded recorded;
    RpcSync sync(*node.store, RecordingActions(recorded), {});
    sync.ProcessKeySpaceChanges(c.entries);
    EXPECT_EQ(recorded.Lines(), c.done) << c.name;
  }
}

TEST(RpcKeySpace, PollsAskForChangesAndApplyThem) {
  std::atomic<int> polls{0};
  RemoteFunctionsService service(
      {{"GetKey", SessionOfKey()},
       {"CheckReload", [](const Value&) -> Result<Value> { return Value(true); }},
       {"GetKeySpaceUpdate",
        [&](const Value&) -> Result<Value> {
          // A nil answer first and a list afterwards let one handler cover both outcomes of a
          // poll.
          if (++polls == 1) return Value();  // nothing to say
          return Value(ValueList{Value("k9")});
        }},
       {"GetGroupKeySpaceUpdate",
        [](const Value&) -> Result<Value> { return Value(ValueList{}); }}});
  Node node(*service);
  Recorded recorded;
  RpcSync sync(*node.store, RecordingActions(recorded), {});
  sync.CheckForReload("org1");
  sync.WaitTasks();
  // The reload notice has an empty payload, hence the trailing space.
  EXPECT_EQ(recorded.Lines(), std::vector<std::string>{"notify GroupReload "});
  EXPECT_EQ(*service.RequestsOf("CheckReload")[0].AsText(), "org1");

  sync.CheckForKeyspaceChanges("org1");
  sync.WaitTasks();
  // Still only the reload notice: a nil answer neither touches a key nor announces anything.
  EXPECT_EQ(recorded.Lines().size(), 1u);
  sync.CheckForKeyspaceChanges("org1");
  sync.WaitTasks();
  EXPECT_EQ(recorded.Lines().back(), "notify KeySpaceUpdateNotification k9");

  Recorded group_recorded;
  // With a group id the poll goes to GetGroupKeySpaceUpdate and sends a record instead of the bare
  // organisation id.
  RpcSync group(*node.store, RecordingActions(group_recorded), {.group_id = "g1"});
  group.CheckForKeyspaceChanges("org1");
  group.WaitTasks();
  EXPECT_TRUE(group_recorded.Lines().empty());  // an empty list: nothing to do
  apidef::GroupKeySpaceRequest asked;
  ASSERT_TRUE(FromValue(service.RequestsOf("GetGroupKeySpaceUpdate")[0], asked));
  EXPECT_EQ(asked.OrgID, "org1");
  EXPECT_EQ(asked.GroupID, "g1");
}

TEST(RpcKeySpace, TheLoopsWriteTheMarkerPollAndStop) {
  RemoteFunctionsService service({});
  // With an empty prefix the marker's key name reaches the service as the bare "0000" checked
  // below.
  Node node(*service, "");
  Recorded recorded;
  RpcSync sync(*node.store, RecordingActions(recorded),
               {.keepalive_every = 10ms, .keyspace_every = 10ms});
  sync.StartKeepalive();
  sync.StartLoopCheck("org1");
  // Two requests of each kind show that both loops repeat rather than run once.
  while (service.RequestsOf("SetKey").size() < 2 ||
         service.RequestsOf("GetKeySpaceUpdate").size() < 2) {
    std::this_thread::sleep_for(5ms);
  }
  sync.Stop();
  apidef::InboundData marker;
  ASSERT_TRUE(FromValue(service.RequestsOf("SetKey")[0], marker));
  EXPECT_EQ(marker.KeyName, "0000");
  EXPECT_EQ(marker.Timeout, 10);

  RpcSync quiet(*node.store, RecordingActions(recorded), {.disable_keyspace_sync = true});
  // Taken after sync.Stop(), so no poll of the first instance can raise the count while the
  // disabled one is checked.
  auto before = service.RequestsOf("GetKeySpaceUpdate").size();
  quiet.StartLoopCheck("org1");
  quiet.Stop();
  EXPECT_EQ(service.RequestsOf("GetKeySpaceUpdate").size(), before);
}

}  // namespace
}  // namespace orv::gatewaylib::rpc
