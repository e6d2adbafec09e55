/*
 * Exercises the per-request context through its setters and getters: loop and throttle counters,
 * method overrides, the attached session, version info and the two URL slots. Each test builds its
 * own RequestContext, so no request state passes from one to the next. The global config is the
 * one process-wide thing touched; the key hash test switches it and restores the default at its
 * end. Where a context is copied, the tests expect the copy to be independent of what is later
 * written to either side.
 */
#include "gatewaylib/ctx/context.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::ctx {
namespace {

TEST(RequestContext, LoopAndThrottleLimitsStickToTheFirstPositive) {
  RequestContext context;
  EXPECT_TRUE(context.CheckLimits());
  context.SetCheckLimits(false);
  EXPECT_TRUE(context.CheckLimits());  // not looping
  // Every call raises the level, but the limit is taken once: 5 is the first positive value, so 0
  // and 10 bring the level to 3 and leave the limit at 5.
  for (int limit : {5, 0, 10}) context.IncLoopLevel(limit);
  EXPECT_EQ(context.LoopLevel(), 3);
  EXPECT_EQ(context.LoopLevelLimit(), 5);
  // The false stored before the loop began shows only now that the loop level is above zero.
  EXPECT_FALSE(context.CheckLimits());
  context.SetCheckLimits(true);
  EXPECT_TRUE(context.CheckLimits());

  // Zero and negative limits still count as a step: four calls give level 4, while 7, the first
  // positive limit, stays in force over the later 3.
  for (int limit : {0, -1, 7, 3}) context.IncThrottleLevel(limit);
  EXPECT_EQ(context.ThrottleLevel(), 4);
  EXPECT_EQ(context.ThrottleLevelLimit(), 7);
}

TEST(RequestContext, MethodsAndSessionRefusal) {
  RequestContext context;
  EXPECT_EQ(context.RequestMethod("GET"), "GET");
  EXPECT_EQ(context.TransformedRequestMethod("GET"), "GET");
  context.SetRequestMethod("GET");
  context.SetTransformedRequestMethod("POST");
  // The argument is only a fallback for a slot not yet written, so asking with POST still gives
  // the stored GET.
  EXPECT_EQ(context.RequestMethod("POST"), "GET");
  EXPECT_EQ(context.TransformedRequestMethod("GET"), "POST");

  auto refused = context.SetSession(nullptr, "tok", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "setting a nil context SessionData");
  // A refusal must leave nothing behind: no update is scheduled and the token passed along is not
  // kept.
  EXPECT_FALSE(context.SessionUpdateScheduled());
  EXPECT_EQ(context.AuthToken(), "");
}

TEST(RequestContext, SharedSessionIsCopiedBeforeItChanges) {
  auto shared = std::make_shared<user::SessionState>();
  shared->Rate = 5;
  RequestContext context;
  ASSERT_TRUE(context.SetSession(shared, "tok", false));
  context.MutableSession().Rate = 7;
  EXPECT_EQ(shared->Rate, 5) << "what another holder sees never changes";
  EXPECT_EQ(context.Session()->Rate, 7);
  // Taken after the first MutableSession call, which made the private copy; the same address later
  // proves that the second change made no further copy.
  const auto* own = context.Session().get();
  context.MutableSession().Rate = 9;
  EXPECT_EQ(context.Session().get(), own) << "the request's own copy changes in place";
  EXPECT_EQ(context.Session()->Rate, 9);
}

// A session made without a key-store read (a plug-in's, a new token's) is counted under its
// token's hash; a session that has a hash keeps it, also when it is shared.
TEST(RequestContext, SessionWithoutKeyHashTakesTheTokensHash) {
  for (bool hashed : {false, true}) {
    // HashKey follows this global setting, so both modes are run: with hashing off the key hash
    // equals the token text, with it on the two differ.
    config::SetGlobal([hashed](config::Config& c) { c.HashKeys = hashed; });
    RequestContext context;
    auto made = std::make_shared<user::SessionState>();
    ASSERT_TRUE(context.SetSession(made, "org1alice", false));
    EXPECT_EQ(context.Session()->KeyHash(), storage::HashKey("org1alice")) << hashed;
    EXPECT_EQ(context.Session()->KeyHash() == "org1alice", !hashed);
    EXPECT_TRUE(made->KeyHashEmpty()) << "the caller's shared record is not changed";

    // An empty token: the one the context holds.
    RequestContext later = context;
    ASSERT_TRUE(later.SetSession(std::make_shared<user::SessionState>(), "", false));
    EXPECT_EQ(later.Session()->KeyHash(), storage::HashKey("org1alice"));
    EXPECT_EQ(later.AuthToken(), "org1alice");

    auto stored = std::make_shared<user::SessionState>();
    stored->SetKeyHash("kept");
    ASSERT_TRUE(context.SetSession(stored, "org1bob", false));
    EXPECT_EQ(context.Session().get(), stored.get()) << "no copy when nothing changes";
    EXPECT_EQ(context.Session()->KeyHash(), "kept");

    // With neither a passed token nor one already held there is nothing to hash, so the key hash
    // stays empty.
    RequestContext tokenless;
    ASSERT_TRUE(tokenless.SetSession(std::make_shared<user::SessionState>(), "", false));
    EXPECT_TRUE(tokenless.Session()->KeyHashEmpty());
  }
  config::SetGlobal(config::Config{});
}

TEST(RequestContext, VersionInfoKeepsItsDefinitionAlive) {
  RequestContext context;
  EXPECT_EQ(context.ctxGetVersionInfo(), nullptr);
  {
    auto definition = std::make_shared<apidef::APIDefinition>();
    definition->VersionData.Versions["v2"].Name = "v2";
    const apidef::VersionInfo& v2 = definition->VersionData.Versions["v2"];
    // The aliasing constructor points at v2 but shares ownership of the whole definition. A plain
    // pointer to v2 would dangle once the block ends, since v2 lives inside the definition.
    context.ctxSetVersionInfo(std::shared_ptr<const apidef::VersionInfo>(definition, &v2));
  }  // the request holds the last reference to the definition now
  ASSERT_NE(context.ctxGetVersionInfo(), nullptr);
  EXPECT_EQ(context.ctxGetVersionInfo()->Name, "v2");
  context.ctxSetVersionInfo(nullptr);
  EXPECT_EQ(context.ctxGetVersionInfo(), nullptr);
}

TEST(RequestContext, UrlSlotsAreUnsetUntilWrittenAndClearedByAnEmptyValue) {
  RequestContext context;
  EXPECT_EQ(context.ctxGetOrigRequestURL(), nullptr);
  EXPECT_EQ(context.ctxGetURLRewriteTarget(), nullptr);
  context.ctxSetOrigRequestURL("/api/users?id=1");
  context.ctxSetURLRewriteTarget("http://other:8080/people?id=1");
  // A step that kept the context as it was keeps seeing the earlier facts.
  RequestContext earlier = context;
  // An empty optional sets the slot back to null, while a string replaces the old value; the copy
  // taken above must see neither change.
  context.ctxSetOrigRequestURL(std::nullopt);
  context.ctxSetURLRewriteTarget("/people");
  EXPECT_EQ(context.ctxGetOrigRequestURL(), nullptr);
  EXPECT_EQ(*context.ctxGetURLRewriteTarget(), "/people");
  ASSERT_NE(earlier.ctxGetOrigRequestURL(), nullptr);
  EXPECT_EQ(*earlier.ctxGetOrigRequestURL(), "/api/users?id=1");
  EXPECT_EQ(*earlier.ctxGetURLRewriteTarget(), "http://other:8080/people?id=1");
}

}  // namespace
}  // namespace orv::gatewaylib::ctx
