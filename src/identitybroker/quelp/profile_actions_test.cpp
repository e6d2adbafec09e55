/*
 * Checks the profile actions against an in-memory store and a flush that counts its calls. The
 * store can be told to refuse writes and the flush to fail, so each step of an action can be
 * broken on its own. The tests then look at the returned code, message and cause, and at what the
 * store still holds. The last test covers the profile's JSON form alone.
 */
#include "identitybroker/quelp/profile_actions.hpp"

#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "tests/support/identitybroker/memory_backend.hpp"

namespace orv::identitybroker::quelp {
namespace {

using test_support::MemoryBackend;

// The name "first" marks the original, so a later overwrite can be told from it.
Profile MakeProfile(std::string id, std::string org = "org1") {
  Profile p;
  p.ID = std::move(id);
  p.OrgID = std::move(org);
  p.Name = "first";
  return p;
}

struct CountingFlush {
  int calls = 0;
  bool fail = false;
  // The returned function points back at this object, which must outlive it. A failing flush is
  // counted as well.
  FlushFunc Func() {
    return [this](AuthRegisterBackend&) -> Status {
      ++calls;
      if (fail) return Fail("disk full");
      return Ok();
    };
  }
};

TEST(ProfileActions, AddStoresNewProfileAndFlushesOnce) {
  MemoryBackend store;
  CountingFlush flush;
  EXPECT_FALSE(AddProfile(MakeProfile("p1"), store, flush.Func()).has_value());
  EXPECT_EQ(flush.calls, 1);
  Profile got;
  // Read back through the store, so the test covers the stored JSON and not just the absence of an
  // error.
  ASSERT_TRUE(store.GetKey("p1", "org1", got));
  EXPECT_EQ(got.Name, "first");
}

TEST(ProfileActions, AddOfStoredIdRefusesAndKeepsStoredProfile) {
  MemoryBackend store;
  CountingFlush flush;
  ASSERT_FALSE(AddProfile(MakeProfile("p1"), store, flush.Func()));
  Profile second = MakeProfile("p1");
  // Same id, different name: had the second add overwritten the entry, the final read would show
  // "second".
  second.Name = "second";
  auto err = AddProfile(second, store, flush.Func());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Code, 400);
  EXPECT_EQ(err->Message, "Object ID already exists");
  EXPECT_FALSE(err->Error.has_value());
  // Still one, from the first add; the refused one must not flush.
  EXPECT_EQ(flush.calls, 1);
  Profile got;
  // The empty organisation id finds a profile stored under "org1", as AddProfile's own duplicate
  // check needs.
  ASSERT_TRUE(store.GetKey("p1", "", got));
  EXPECT_EQ(got.Name, "first");
}

TEST(ProfileActions, FailuresCarryCodeMessageAndCause) {
  struct Case {
    const char* name;
    std::function<std::optional<HttpError>(MemoryBackend&, const FlushFunc&)> act;
    // Seeds the store with "p1", so the case gets past the existence check or has something to
    // clash with.
    bool stored_first;
    // Makes the store refuse changes, removals included, while reads go on working.
    bool fail_writes;
    int code;
    std::string message;
    std::string cause;  // empty: none expected
  };
  // "Update failed" is expected from an add as well, because both actions report a refused write
  // with the same message.
  std::vector<Case> cases = {
      {"update mismatch",
       [](MemoryBackend& s, const FlushFunc& f) {
         return UpdateProfile("other", MakeProfile("p1"), s, f);
       },
       true, false, 400, "Object ID and URI resource ID do not match", "ID Mismatch"},
      {"update missing",
       [](MemoryBackend& s, const FlushFunc& f) {
         return UpdateProfile("p1", MakeProfile("p1"), s, f);
       },
       false, false, 404, "Object ID does not exist, operation not permitted", "not found"},
      {"update write fails",
       [](MemoryBackend& s, const FlushFunc& f) {
         return UpdateProfile("p1", MakeProfile("p1"), s, f);
       },
       true, true, 500, "Update failed", "store write refused"},
      {"add write fails",
       [](MemoryBackend& s, const FlushFunc& f) { return AddProfile(MakeProfile("p1"), s, f); },
       false, true, 500, "Update failed", "store write refused"},
      {"delete missing",
       [](MemoryBackend& s, const FlushFunc& f) { return DeleteProfile("p1", "org1", s, f); },
       false, false, 404, "Object ID does not exist", "not found"},
      {"delete fails",
       [](MemoryBackend& s, const FlushFunc& f) { return DeleteProfile("p1", "org1", s, f); }, true,
       true, 500, "Delete failed", "store write refused"},
  };
  for (const auto& c : cases) {
    MemoryBackend store;
    if (c.stored_first) {
      // Must come before fail_writes is set, or the seeding itself would be refused.
      ASSERT_TRUE(store.SetKey("p1", "org1", MakeProfile("p1")));
    }
    int writes_before = store.writes;
    store.fail_writes = c.fail_writes;
    CountingFlush flush;
    auto err = c.act(store, flush.Func());
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->Code, c.code) << c.name;
    EXPECT_EQ(err->Message, c.message) << c.name;
    ASSERT_TRUE(err->Error.has_value()) << c.name;
    EXPECT_EQ(err->Error->message, c.cause) << c.name;
    // None of these cases gets as far as a successful write, so the flush must not run.
    EXPECT_EQ(flush.calls, 0) << c.name;
    if (std::string(c.name) == "update mismatch") {
      EXPECT_EQ(store.writes, writes_before);
      // The single organisation id was recorded by the seeding, so the mismatch caused no further
      // store access.
      EXPECT_EQ(store.org_ids.size(), 1u) << "nothing read or written";
    }
  }
}

TEST(ProfileActions, FlushFailureReportedAfterChangeStays) {
  MemoryBackend store;
  // Fails on every call, so each of the three actions below changes the store and then reports an
  // error.
  CountingFlush flush{.fail = true};
  auto err = AddProfile(MakeProfile("p1"), store, flush.Func());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Code, 400);
  EXPECT_EQ(err->Message, "flush failed");
  EXPECT_EQ(err->Error->message, "disk full");
  // The add is not rolled back, which is why the update below finds a profile to replace.
  EXPECT_TRUE(store.entries.contains("p1"));

  Profile updated = MakeProfile("p1");
  updated.Name = "renamed";
  err = UpdateProfile("p1", updated, store, flush.Func());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "flush failed");
  Profile got;
  ASSERT_TRUE(store.GetKey("p1", "", got));
  // The new name is stored although the update returned an error.
  EXPECT_EQ(got.Name, "renamed");

  err = DeleteProfile("p1", "org1", store, flush.Func());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "flush failed");
  // The removal stays in effect too: callers must not read "flush failed" as "nothing changed".
  EXPECT_FALSE(store.entries.contains("p1"));
}

TEST(ProfileActions, EmptyOrgIdPassesThroughUnscoped) {
  MemoryBackend store;
  CountingFlush flush;
  ASSERT_FALSE(AddProfile(MakeProfile("p1", ""), store, flush.Func()));
  ASSERT_FALSE(DeleteProfile("p1", "", store, flush.Func()));
  // The store notes the organisation id of each operation; an empty one must arrive as it is,
  // without a default put in its place.
  for (const auto& org : store.org_ids) EXPECT_EQ(org, "");
}

TEST(ProfileBinary, RoundTripKeepsEveryMemberAndCapitalisedConstraints) {
  Profile p = MakeProfile("p9");
  p.ActionType = std::string(kGenerateTemporaryAuthToken);
  p.Type = std::string(kRedirectProvider);
  p.ProviderName = "SocialProvider";
  p.ProviderConfig = record::ParseJsonOrThrow(R"({"UseProviders":[{"Name":"gplus","Key":"k"}]})");
  p.IdentityHandlerConfig =
      record::ParseJsonOrThrow(R"({"TokenAuth":{"BaseAPIID":"a1","Expires":90}})");
  p.ProviderConstraints = {"example.com", "admins"};
  p.UserGroupMapping = {{"staff", "g1"}, {"admins", "g2"}};
  // Holds "<", ">" and "&" to exercise the escaping of the JSON text.
  p.ReturnURL = "http://portal/sso?x=<1>&y";
  std::string text = p.MarshalBinary();
  auto json = record::ParseJsonOrThrow(text);
  // Checks the member names as written out: "Domain" and "Group", not the lower-case names given
  // for BSON.
  EXPECT_EQ(json["ProviderConstraints"],
            record::ParseJsonOrThrow(R"({"Domain":"example.com","Group":"admins"})"));
  // The raw "<" must be absent from the text, yet the URL compared at the end has to come back
  // unchanged.
  EXPECT_EQ(text.find("<"), std::string::npos);
  Profile back;
  ASSERT_TRUE(back.UnmarshalBinary(text));
  // Writing the restored profile again must give identical text, which also covers the members not
  // compared one by one below.
  EXPECT_EQ(back.MarshalBinary(), text);
  EXPECT_EQ(back.UserGroupMapping, p.UserGroupMapping);
  EXPECT_EQ(back.ProviderConfig, p.ProviderConfig);
  EXPECT_EQ(back.IdentityHandlerConfig, p.IdentityHandlerConfig);
  EXPECT_EQ(back.ReturnURL, p.ReturnURL);
}

}  // namespace
}  // namespace orv::identitybroker::quelp
