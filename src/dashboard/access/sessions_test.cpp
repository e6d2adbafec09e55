/*
 * Runs RedisSessionHandler against a running Redis and checks it from two sides: by what the
 * handler returns, and by raw commands sent straight to the prefixed keys. Each test starts from
 * an emptied store and a configured session lifetime of 0, then sets its own lifetime where it
 * needs one. Raw EXPIRE and DEL stand in for the passing of time, so no test has to wait for a key
 * to run out. The tests cover dashboard sessions with their per-user token list, access-key
 * sessions without a lifetime, the renewing read, and the failed sign-in counters kept in the same
 * store.
 */
#include "dashboard/access/sessions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <vector>

#include "config/global.hpp"
#include "platform/redis/errors.hpp"
#include "tests/support/dashboard/redis_config_fixture.hpp"

namespace orv::dashboard::access {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kPrefix = "orv-admin-api-";

class Sessions : public services::testing::RedisConfigTest {
 protected:
  // The handler has held a reference to the store since the fixture was built, but the store is
  // connected only here, after the configuration is in place. A test must therefore not use
  // sessions_ before SetUp has run.
  void SetUp() override {
    FlushRedis();
    SetLifetime(0);
    store_.Connect();
  }

  void SetLifetime(std::int64_t seconds) {
    ConfigureRedis([&](config::Config& c) { c.DashboardSessionLifetime = seconds; },
                   Start::kCurrent);
  }

  std::string Redis(const std::vector<std::string>& args) { return redis_->Command(args); }
  // Gives the remaining seconds as Redis reports them: -1 for a key without a lifetime, -2 for a
  // key that does not exist. The tests rely on both values to tell "never expires" from "gone".
  std::int64_t Ttl(std::string_view key) {
    return std::stoll(Redis({"TTL", std::string(kPrefix) + std::string(key)}));
  }
  // Reads the user's token list from head to tail, skipping the handler so that tokens whose
  // session is gone still show. The reply is split at newlines, and an empty reply gives an empty
  // vector.
  std::vector<std::string> List(const User& u) {
    std::string raw = Redis({"LRANGE", std::string(kPrefix) + u.SessionID(), "0", "-1"});
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < raw.size()) {
      std::size_t nl = raw.find('\n', at);
      // For the last token nl is npos, so the length is huge and substr cuts it at the end of the
      // text. The break below must come before nl + 1, which would wrap to 0 and start the loop
      // over.
      out.push_back(raw.substr(at, nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }

  // Every user gets a new Id but the same AccessKey, so two users made here share one access-key
  // token unless the test gives one of them another. The "hashhash" in the password is the text a
  // later test looks for in the stored form.
  static User MakeUser(std::string email = "ann@example.com") {
    User u;
    u.Id = record::ObjectId::New();
    u.EmailAddress = std::move(email);
    u.OrgID = "5e9d9544a1dcd60001d0ed20";
    u.Active = true;
    u.AccessKey = "0123456789abcdef0123456789abcdef";
    u.Rights = {{"apis", "read"}};
    u.Password = "$2a$10$hashhashhash";
    return u;
  }

  // Must stay declared before sessions_, which is initialised from it; members are built in the
  // order of declaration.
  services::RedisConnection store_{std::string(kPrefix)};
  RedisSessionHandler sessions_{store_};
};

TEST_F(Sessions, DashboardSessionLivesForTheConfiguredLifetime) {
  User u = MakeUser();
  auto token = sessions_.CreateDashboardSession(u);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_THAT(*token, ::testing::MatchesRegex(
                          "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}"));
  // The configured lifetime is still 0 here, and the token nevertheless gets about an hour: for
  // dashboard sessions 0 selects a default, not "no expiry". The bound leaves ten seconds for a
  // slow run.
  EXPECT_GT(Ttl(*token), 3590);
  EXPECT_THAT(List(u), ElementsAre(*token));

  // Changed after the handler was built, so the next session gets 120 seconds only if the lifetime
  // is read from the configuration when a session is created.
  SetLifetime(120);
  auto short_lived = sessions_.CreateDashboardSession(u);
  ASSERT_TRUE(short_lived);
  EXPECT_LE(Ttl(*short_lived), 120);
  EXPECT_GT(Ttl(*short_lived), 110);
  // Use renews the full lifetime.
  Redis({"EXPIRE", std::string(kPrefix) + *short_lived, "20"});
  // The raw EXPIRE has just cut the key to 20 seconds, so a value above 110 can only come from the
  // refresh.
  ASSERT_TRUE(sessions_.RefreshDashboardSession(*short_lived));
  EXPECT_GT(Ttl(*short_lived), 110);
  // The newest token stands first, and the refresh has not listed its token a second time.
  EXPECT_THAT(List(u), ElementsAre(*short_lived, *token));
}

TEST_F(Sessions, StoredFormHoldsTheUserWithoutPasswordHash) {
  User u = MakeUser();
  auto token = sessions_.CreateDashboardSession(u);
  ASSERT_TRUE(token);
  std::string stored = Redis({"GET", std::string(kPrefix) + *token});
  // Pins the very beginning of the stored JSON, so a change in the order or names of the leading
  // fields fails here even if the handler could still read its own output.
  EXPECT_TRUE(stored.starts_with("{\"UserData\":{\"api_model\":{}"));
  EXPECT_EQ(stored.find("hashhash"), std::string::npos);

  auto session = sessions_.GetSession(*token);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->UserData.Id, u.Id);
  EXPECT_EQ(session->UserData.EmailAddress, u.EmailAddress);
  EXPECT_EQ(session->UserData.AccessKey, u.AccessKey);
  EXPECT_EQ(session->UserData.Rights, u.Rights);
  // The hash is dropped when the session is written, so a user taken from a session has an empty
  // Password and cannot be used to check one.
  EXPECT_TRUE(session->UserData.Password.empty());

  // Well-formed JSON with an array where the user object belongs: reading it has to fail instead
  // of giving a session with an empty user.
  Redis({"SET", std::string(kPrefix) + "broken", "{\"UserData\":[1]}"});
  EXPECT_FALSE(sessions_.GetSession("broken"));
  auto missing = sessions_.GetSession("no-such-token");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
}

TEST_F(Sessions, ApiSessionHasNoLifetimeAndIsNotListed) {
  User u = MakeUser();
  // The three methods share one signature and are called through member pointers. Each stores the
  // session under the user's access key and returns that key as the token, even the one named for
  // dashboard sessions.
  for (auto create :
       {&RedisSessionHandler::CreateAPISession, &RedisSessionHandler::UpdateAPISession,
        &RedisSessionHandler::UpdateDashboardSession}) {
    auto token = (sessions_.*create)(u);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, u.AccessKey);
  }
  EXPECT_EQ(Ttl(u.AccessKey), -1);
  // The store was empty at the start, so a missing list key shows that none of the three calls
  // listed its token.
  EXPECT_EQ(Redis({"EXISTS", std::string(kPrefix) + u.SessionID()}), "0");
  ASSERT_TRUE(sessions_.DeleteAPISession(u));
  EXPECT_EQ(Redis({"EXISTS", std::string(kPrefix) + u.AccessKey}), "0");
}

TEST_F(Sessions, ReadingWithRenewalRestartsOnlyADashboardSessionsLifetime) {
  User u = MakeUser();
  SetLifetime(120);
  auto token = sessions_.CreateDashboardSession(u);
  ASSERT_TRUE(token);
  ASSERT_TRUE(sessions_.CreateAPISession(u));
  // Cuts the lifetime from 120 to 20 seconds so that the renewal becomes visible in the TTL.
  Redis({"EXPIRE", std::string(kPrefix) + *token, "20"});

  auto session = sessions_.GetRenewedSession(*token);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ((*session)->UserData.Id, u.Id);
  EXPECT_GT(Ttl(*token), 110);
  ASSERT_TRUE(sessions_.GetRenewedSession(u.AccessKey));
  // The same call on an access-key session must leave it without a lifetime; a renewal that did
  // not look at the kind of session would make the key expire after 120 seconds.
  EXPECT_EQ(Ttl(u.AccessKey), -1);

  auto missing = sessions_.GetRenewedSession("no-such-token");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message;
  // Renewing a token that is not there must not create a key for it.
  EXPECT_EQ(Ttl("no-such-token"), -2);
}

// A token whose session was last read as its user's access-key session is read with GET
// alone; when the text read turns out to be something else, its lifetime is started again as
// GET and EXPIRE ... XX together would have started it.
TEST_F(Sessions, AnAccessKeySessionIsReadAloneAndWhatTurnsOutOtherwiseIsRenewed) {
  SetLifetime(120);
  User u = MakeUser();
  u.AccessKey = "access-key-read-alone";  // no other test reads this token
  // Reports which commands the server ran since the previous call, then sets the statistics back
  // to zero. The first value is true for exactly one GET, the second for any EXPIRE. A call whose
  // result is dropped only clears what the preparation has counted.
  auto commands = [&] {
    const std::string stats = Redis({"INFO", "commandstats"});
    Redis({"CONFIG", "RESETSTAT"});
    return std::pair(stats.find("cmdstat_get:calls=1,") != std::string::npos,
                     stats.find("cmdstat_expire") != std::string::npos);
  };
  ASSERT_TRUE(sessions_.CreateAPISession(u));
  // This read lets the handler learn that the token holds an access-key session; only the next one
  // is measured.
  ASSERT_TRUE(sessions_.GetRenewedSession(u.AccessKey));
  commands();
  ASSERT_TRUE(sessions_.GetRenewedSession(u.AccessKey));
  EXPECT_EQ(commands(), std::pair(true, false));
  EXPECT_EQ(Ttl(u.AccessKey), -1);

  // Now another user's dashboard session stands under that token.
  User bob = MakeUser("bob@example.com");
  bob.AccessKey = "bobs-own-access-key";
  // Bob's own access key differs from this token, so what is stored here counts as a dashboard
  // session, written over the access-key session with 20 seconds to live.
  ASSERT_TRUE(sessions_.CreateSession(u.AccessKey, bob, 20));
  commands();
  auto renewed = sessions_.GetRenewedSession(u.AccessKey);
  ASSERT_TRUE(renewed) << renewed.error().message;
  EXPECT_EQ((*renewed)->UserData.EmailAddress, "bob@example.com");
  // The handler still expected an access-key session and sent a plain GET; on decoding Bob's
  // session it had to add the EXPIRE, which lifts the lifetime from 20 to about 120 seconds.
  EXPECT_EQ(commands(), std::pair(true, true));
  EXPECT_GT(Ttl(u.AccessKey), 110);

  // A text that does not decode, under a token last read as an access-key session.
  ASSERT_TRUE(sessions_.CreateAPISession(u));
  // Makes the handler expect an access-key session again, since the read before had found Bob's
  // dashboard session under the token.
  ASSERT_TRUE(sessions_.GetRenewedSession(u.AccessKey));
  Redis({"SET", std::string(kPrefix) + u.AccessKey, "not a session", "EX", "20"});
  // The read fails, yet the lifetime is renewed: only a text recognised as the user's access-key
  // session is left without one, and this text cannot be recognised as anything.
  EXPECT_FALSE(sessions_.GetRenewedSession(u.AccessKey));
  EXPECT_GT(Ttl(u.AccessKey), 110);
  // A key that went meanwhile stays gone.
  ASSERT_TRUE(sessions_.CreateAPISession(u));
  ASSERT_TRUE(sessions_.GetRenewedSession(u.AccessKey));
  Redis({"DEL", std::string(kPrefix) + u.AccessKey});
  auto missing = sessions_.GetRenewedSession(u.AccessKey);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message;
  // The value -2 shows that the late renewal did not bring the deleted key back.
  EXPECT_EQ(Ttl(u.AccessKey), -2);
}

// A token whose session was last read as a dashboard session is read and renewed with GETEX
// alone; when the text read turns out to be its user's access-key session, the lifetime GETEX
// gave it is taken away again.
TEST_F(Sessions, ADashboardSessionIsRenewedByOneCommandAndWhatTurnsOutOtherwiseKeepsNoLifetime) {
  SetLifetime(120);
  User u = MakeUser();
  auto token = sessions_.CreateDashboardSession(u);
  ASSERT_TRUE(token);
  // Works like the helper of the test before, with four values: one GETEX, any GET, any EXPIRE,
  // one PERSIST. The colon in "cmdstat_get:" keeps GETEX from being taken for GET.
  auto commands = [&] {
    const std::string stats = Redis({"INFO", "commandstats"});
    Redis({"CONFIG", "RESETSTAT"});
    return std::tuple(stats.find("cmdstat_getex:calls=1,") != std::string::npos,
                      stats.find("cmdstat_get:") != std::string::npos,
                      stats.find("cmdstat_expire") != std::string::npos,
                      stats.find("cmdstat_persist:calls=1,") != std::string::npos);
  };
  ASSERT_TRUE(sessions_.GetRenewedSession(*token));
  Redis({"EXPIRE", std::string(kPrefix) + *token, "20"});
  // Also clears the EXPIRE that the test itself has just sent, which would otherwise show up in
  // the third value.
  commands();
  ASSERT_TRUE(sessions_.GetRenewedSession(*token));
  EXPECT_EQ(commands(), std::tuple(true, false, false, false));
  EXPECT_GT(Ttl(*token), 110);

  // Now a user whose access key is that token has the session under it.
  User keyed = MakeUser("keyed@example.com");
  // A session counts as an access-key session when its token equals its own user's AccessKey, so
  // this assignment alone changes the kind of what is stored under the token.
  keyed.AccessKey = *token;
  ASSERT_TRUE(sessions_.CreateAPISession(keyed));
  commands();
  auto read = sessions_.GetRenewedSession(*token);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ((*read)->UserData.EmailAddress, "keyed@example.com");
  // GETEX, chosen from the last read, gave the key 120 seconds before the text was decoded; the
  // PERSIST that follows removes them, hence the TTL of -1 below.
  EXPECT_EQ(commands(), std::tuple(true, false, false, true));
  EXPECT_EQ(Ttl(*token), -1);
  // From then on it is read as the access-key session it is.
  ASSERT_TRUE(sessions_.GetRenewedSession(*token));
  // The wrong guess is corrected after one read: now a plain GET is enough and no PERSIST is
  // needed.
  EXPECT_EQ(commands(), std::tuple(false, true, false, false));
  EXPECT_EQ(Ttl(*token), -1);
}

TEST_F(Sessions, CreateSessionListsTheTokenAtEveryCall) {
  User u = MakeUser();
  ASSERT_TRUE(sessions_.CreateSession("t1", u, 60));
  ASSERT_TRUE(sessions_.CreateSession("t2", u, 60));
  ASSERT_TRUE(sessions_.CreateSession("t1", u, 60));
  // Listing does not look for the token first, so the repeated "t1" is there twice. Code that
  // walks the list has to cope with duplicates.
  EXPECT_THAT(List(u), ElementsAre("t1", "t2", "t1"));
  // A lifetime of 0 stores a session that never expires.
  ASSERT_TRUE(sessions_.CreateSession("t1", u, 0));
  // An explicit 0 passed to CreateSession means no expiry, unlike a configured lifetime of 0,
  // which gives dashboard sessions a default.
  EXPECT_EQ(Ttl("t1"), -1);
}

TEST_F(Sessions, EmptyTokenNeverReachesRedis) {
  User u = MakeUser();
  // CreateAPISession takes its token from the access key, so clearing the key is how that call
  // gets an empty token.
  u.AccessKey.clear();
  EXPECT_EQ(sessions_.GetSession("").error().message, "empty session ID");
  EXPECT_EQ(sessions_.CreateSession("", u, 60).error().message, "empty session ID");
  EXPECT_EQ(sessions_.CreateAPISession(u).error().message, "empty session ID");
  EXPECT_EQ(sessions_.RefreshDashboardSession("").error().message, "empty session ID");
  EXPECT_EQ(sessions_.DeleteSession("").error().message, "empty session ID");
  // Neither a session nor a list entry was written by the refused calls.
  EXPECT_EQ(Redis({"DBSIZE"}), "0");
}

TEST_F(Sessions, UpdateRewritesLiveSessionsAndSkipsExpiredTokens) {
  SetLifetime(300);
  User u = MakeUser();
  auto a = sessions_.CreateDashboardSession(u);
  auto b = sessions_.CreateDashboardSession(u);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(sessions_.CreateSession("expired", u, 60));
  // Removes only the session and leaves its token in the user's list, the state that a natural
  // expiry produces.
  Redis({"DEL", std::string(kPrefix) + "expired"});
  Redis({"EXPIRE", std::string(kPrefix) + *a, "5"});

  // Read once before the rewrite, so that the decoded session is kept: the rewrite is seen all
  // the same.
  auto before = sessions_.GetRenewedSession(*b);
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)->UserData.FirstName, u.FirstName);

  // The copy keeps the Id, organisation and address, so it leads to the same token list as the
  // original user.
  User changed = u;
  changed.FirstName = "Annie";
  ASSERT_TRUE(sessions_.UpdateDashboardSessions(changed));
  for (const auto& token : {*a, *b}) {
    auto s = sessions_.GetSession(token);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->UserData.FirstName, "Annie");
    auto renewed = sessions_.GetRenewedSession(token);
    ASSERT_TRUE(renewed);
    EXPECT_EQ((*renewed)->UserData.FirstName, "Annie");
    EXPECT_GT(Ttl(token), 290);
  }
  // The rewrite goes through a list that still names this token and must not bring the ended
  // session back to life.
  EXPECT_EQ(Redis({"EXISTS", std::string(kPrefix) + "expired"}), "0");
  auto listed = sessions_.ListDashboardSessions(changed);
  EXPECT_EQ(listed.size(), 2u);
  // The dead token stays in the list itself, while ListDashboardSessions leaves it out: three
  // entries in Redis, two sessions returned.
  EXPECT_THAT(List(u), ::testing::Contains("expired"));
}

TEST_F(Sessions, FlushDeletesLiveSessionsAndTheList) {
  User u = MakeUser();
  ASSERT_TRUE(sessions_.CreateSession("gone", u, 60));
  Redis({"DEL", std::string(kPrefix) + "gone"});
  // The result tells whether a live session was deleted. With only a dead token listed it is
  // false, and the list stays in place.
  auto none = sessions_.FlushDashboardSessions(u);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(Redis({"EXISTS", std::string(kPrefix) + u.SessionID()}), "1");

  auto live = sessions_.CreateDashboardSession(u);
  ASSERT_TRUE(live);
  ASSERT_TRUE(sessions_.CreateAPISession(u));
  auto flushed = sessions_.FlushDashboardSessions(u);
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(*flushed);
  EXPECT_EQ(Redis({"EXISTS", std::string(kPrefix) + *live}), "0");
  // One live session is enough for the whole list to go, including the entry of the dead token
  // "gone".
  EXPECT_EQ(Redis({"EXISTS", std::string(kPrefix) + u.SessionID()}), "0");
  // The API session is not a dashboard session.
  EXPECT_EQ(Redis({"EXISTS", std::string(kPrefix) + u.AccessKey}), "1");
}

TEST_F(Sessions, DeleteSessionRemovesEveryListingOfTheToken) {
  User u = MakeUser();
  ASSERT_TRUE(sessions_.CreateSession("t1", u, 60));
  ASSERT_TRUE(sessions_.CreateSession("t2", u, 60));
  ASSERT_TRUE(sessions_.CreateSession("t1", u, 60));
  ASSERT_TRUE(sessions_.DeleteSession("t1"));
  // Both entries of "t1" are gone after a single call, not just the first one found.
  EXPECT_THAT(List(u), ElementsAre("t2"));

  Redis({"DEL", std::string(kPrefix) + "t2"});
  auto expired = sessions_.DeleteSession("t2");
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().Is(ErrorKind::kNotFound));
  // Deleting a token whose session has already gone reports kNotFound and leaves its list entry
  // where it was.
  EXPECT_THAT(List(u), ElementsAre("t2"));
}

TEST_F(Sessions, SessionListOfUserWithoutIdIsOrgAndEmail) {
  User u = MakeUser("sso@example.com");
  u.Id = {};
  u.AccessKey.clear();
  auto token = sessions_.CreateDashboardSession(u);
  ASSERT_TRUE(token);
  EXPECT_THAT(List(u), ElementsAre(*token));
  // Without an Id the list is named by the organisation followed directly by the address, with no
  // separator between them.
  EXPECT_EQ(u.SessionID(), "5e9d9544a1dcd60001d0ed20sso@example.com");
}

TEST_F(Sessions, FailedLoginCounters) {
  EXPECT_EQ(sessions_.FailedLoginAttempts(LoginScope::Dashboard(), "nobody", "10.0.0.1")
                .value()
                .user_count,
            0);
  // An expiry of 0 selects a default of about 900 seconds, as the address counter shows below; the
  // second attempt passes 60 and comes from another address.
  ASSERT_TRUE(sessions_.TrackFailedLoginAttempt(LoginScope::Dashboard(), "Bob", "10.0.0.1", 0));
  ASSERT_TRUE(sessions_.TrackFailedLoginAttempt(LoginScope::Dashboard(), "Bob", "10.0.0.2", 60));
  auto bob = sessions_.FailedLoginAttempts(LoginScope::Dashboard(), "Bob", "10.0.0.1");
  ASSERT_TRUE(bob) << bob.error().message;
  EXPECT_EQ(bob->user_count, 2);
  EXPECT_GE(bob->user_ttl, 59);  // the later attempt started the lifetime again
  EXPECT_LE(bob->user_ttl, 60);
  EXPECT_EQ(bob->ip_count, 1);
  EXPECT_GE(bob->ip_ttl, 899);
  // Letter case makes another user name; equivalent spellings make one address.
  EXPECT_EQ(
      sessions_.FailedLoginAttempts(LoginScope::Dashboard(), "bob", "10.0.0.1").value().user_count,
      0);
  ASSERT_TRUE(sessions_.TrackFailedLoginAttempt(LoginScope::Dashboard(), "carol", "::1", 0));
  EXPECT_EQ(sessions_.FailedLoginAttempts(LoginScope::Dashboard(), "x", "0:0::1").value().ip_count,
            1);

  // The counters are keys of their own, never bare addresses beside the sessions.
  std::string key = FailedLoginUserKey(LoginScope::Dashboard(), "Bob");
  // The part after the prefix has a fixed length of 20 characters, whatever the user name.
  EXPECT_EQ(key.size(), std::string("failed-login-user:").size() + 20);
  EXPECT_EQ(Redis({"GET", std::string(kPrefix) + "failed-login-ip:10.0.0.2"}), "1");
  EXPECT_EQ(Redis({"EXISTS", std::string(kPrefix) + "10.0.0.1"}), "0");

  // One call clears both the counter of the user name and that of the address.
  ASSERT_TRUE(sessions_.ResetFailedLoginAttempts(LoginScope::Dashboard(), "Bob", "10.0.0.1"));
  auto reset = sessions_.FailedLoginAttempts(LoginScope::Dashboard(), "Bob", "10.0.0.1");
  ASSERT_TRUE(reset) << reset.error().message;
  EXPECT_EQ(reset->user_count, 0);
  EXPECT_EQ(reset->ip_count, 0);
}

TEST_F(Sessions, AddressThatIsNoIpHasNoCounter) {
  // A list of two addresses is refused as a whole; its first entry is not picked out.
  for (const char* address : {"", "localhost", "10.0.0.1, 10.0.0.2", "orv-admin-api-x"}) {
    EXPECT_EQ(FailedLoginAddressKey(LoginScope::Dashboard(), address), "") << address;
    ASSERT_TRUE(sessions_.TrackFailedLoginAttempt(LoginScope::Dashboard(), "dave", address, 0));
    EXPECT_EQ(
        sessions_.FailedLoginAttempts(LoginScope::Dashboard(), "dave", address).value().ip_count,
        0);
  }
  EXPECT_EQ(FailedLoginAddressKey(LoginScope::Dashboard(), " 10.0.0.1"),
            "failed-login-ip:10.0.0.1");
  // All four attempts still count against the user name: an unusable address drops only the
  // address counter.
  EXPECT_EQ(sessions_.FailedLoginAttempts(LoginScope::Dashboard(), "dave", "").value().user_count,
            4);
}

TEST_F(Sessions, SimultaneousAttemptsAreAllCounted) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // A failed assertion here ends only the work of its own thread; the totals below then show
        // the missing attempts.
        ASSERT_TRUE(
            sessions_.TrackFailedLoginAttempt(LoginScope::Dashboard(), "eve", "192.0.2.7", 0));
      }
    });
  }
  for (auto& t : threads) t.join();
  auto eve = sessions_.FailedLoginAttempts(LoginScope::Dashboard(), "eve", "192.0.2.7");
  ASSERT_TRUE(eve) << eve.error().message;
  // Eight threads with 25 attempts each must give exactly 200; counting by a separate read and
  // write would lose some of them.
  EXPECT_EQ(eve->user_count, kThreads * kEach);
  EXPECT_EQ(eve->ip_count, kThreads * kEach);
}

}  // namespace
}  // namespace orv::dashboard::access
