#include "dashboard/access/decoded_sessions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace orv::dashboard::access {
namespace {

std::string Stored(std::string email, std::vector<std::pair<std::string, std::string>> rights) {
  web::UserSession session;
  session.UserData.Id = record::ObjectId::New();
  session.UserData.EmailAddress = std::move(email);
  session.UserData.Active = true;
  for (auto& [area, level] : rights) session.UserData.Rights[area] = level;
  return web::EncodeUserSession(session);
}

TEST(DecodedSessions, EachTextGivesWhatDecodingItGivesAgainAndAgain) {
  DecodedSessions sessions(8);
  const std::string ann = Stored("ann@example.com", {{"apis", "read"}});
  const std::string bob = Stored("bob@example.com", {{"users", "write"}});
  // The same user with other rights is other text: a changed session is never answered from
  // what the old text decoded to.
  const std::string ann_changed = Stored("ann@example.com", {{"apis", "write"}});
  for (int round = 0; round < 2; ++round) {
    for (const auto* text : {&ann, &bob, &ann_changed}) {
      auto got = sessions.Decode("token-" + *text, *text);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(web::EncodeUserSession(**got),
                web::EncodeUserSession(*web::DecodeUserSession(*text)));
    }
  }
  EXPECT_EQ((*sessions.Decode("a", ann))->UserData.Rights.at("apis"), "read");
  EXPECT_EQ((*sessions.Decode("a", ann_changed))->UserData.Rights.at("apis"), "write");
}

// What a token's second read gives, by how the stored text changed between the two reads.
TEST(DecodedSessions, ATokenIsAnsweredFromItsEntryOnlyWhileItsTextIsTheSame) {
  const std::string ann = Stored("ann@example.com", {{"apis", "read"}});
  std::string ann_one_byte_off = ann;
  ann_one_byte_off[ann.find("ann@")] = 'b';
  const std::string ann_longer = ann + " ";  // the same value in other text
  const std::string ann_writer = Stored("ann@example.com", {{"apis", "write"}});
  struct Case {
    const char* name;
    std::string first, second;
    bool reused;
    const char* email;  // of the second read
    const char* apis_right;
  };
  const Case cases[] = {
      {"same text", ann, ann, true, "ann@example.com", "read"},
      {"rights changed", ann, ann_writer, false, "ann@example.com", "write"},
      {"one byte changed", ann, ann_one_byte_off, false, "bnn@example.com", "read"},
      {"text grew", ann, ann_longer, false, "ann@example.com", "read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedSessions sessions(8);
    auto first = sessions.Decode("tok", c.first);
    auto second = sessions.Decode("tok", c.second);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get() == second->get(), c.reused);
    EXPECT_EQ((*second)->UserData.EmailAddress, c.email);
    EXPECT_EQ((*second)->UserData.Rights.at("apis"), c.apis_right);
    // The entry now holds the second text: a third read of it is answered from there.
    auto third = sessions.Decode("tok", c.second);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->get(), second->get());
    EXPECT_EQ(sessions.Size(), 1u);
  }
}

TEST(DecodedSessions, TokensWithTheSameTextEachGetTheirOwnEntry) {
  DecodedSessions sessions(8);
  const std::string ann = Stored("ann@example.com", {});
  const std::string bob = Stored("bob@example.com", {});
  auto one = sessions.Decode("one", ann);
  auto two = sessions.Decode("two", ann);
  ASSERT_TRUE(one && two);
  EXPECT_EQ((*two)->UserData.EmailAddress, "ann@example.com");
  // Changing one token's text leaves the other's entry alone.
  EXPECT_EQ((*sessions.Decode("one", bob))->UserData.EmailAddress, "bob@example.com");
  EXPECT_EQ(sessions.Decode("two", ann)->get(), two->get());
  EXPECT_EQ(sessions.Size(), 2u);
}

TEST(DecodedSessions, FailuresAreNotKeptAndTheStoreStaysWithinItsBound) {
  DecodedSessions sessions(3);
  auto broken = sessions.Decode("t", "{\"UserData\": [");
  EXPECT_FALSE(broken);
  EXPECT_FALSE(sessions.Decode("t", "{\"UserData\": ["));
  EXPECT_EQ(sessions.Size(), 0u);
  // A token whose text turns bad is not answered from the entry of its good text.
  ASSERT_TRUE(sessions.Decode("t", Stored("ann@example.com", {})));
  EXPECT_FALSE(sessions.Decode("t", "{\"UserData\": ["));
  for (int i = 0; i < 10; ++i) {
    std::string email = "user" + std::to_string(i) + "@example.com";
    auto got = sessions.Decode("token" + std::to_string(i), Stored(email, {}));
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->UserData.EmailAddress, email);
    EXPECT_LE(sessions.Size(), 3u);
  }
  // Without room nothing is kept, and every read decodes.
  DecodedSessions none(0);
  auto got = none.Decode("t", Stored("ann@example.com", {}));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)->UserData.EmailAddress, "ann@example.com");
  EXPECT_EQ(none.Size(), 0u);
}

TEST(DecodedSessions, TellsWhatKindOfSessionWasLastDecodedUnderAToken) {
  using Kind = DecodedSessions::Kind;
  auto with_key = [](std::string key) {
    web::UserSession session;
    session.UserData.EmailAddress = "ann@example.com";
    session.UserData.AccessKey = std::move(key);
    return web::EncodeUserSession(session);
  };
  DecodedSessions sessions(8);
  EXPECT_EQ(sessions.LastKindUnder("key-1"), Kind::kUnknown);  // never read
  ASSERT_TRUE(sessions.Decode("key-1", with_key("key-1")));
  EXPECT_EQ(sessions.LastKindUnder("key-1"), Kind::kAccessKeySession);
  EXPECT_EQ(sessions.LastKindUnder("key-12"), Kind::kUnknown);
  EXPECT_EQ(sessions.LastKindUnder("key-"), Kind::kUnknown);
  // The user's key changed: the session under the old token is no access-key session now.
  ASSERT_TRUE(sessions.Decode("key-1", with_key("key-2")));
  EXPECT_EQ(sessions.LastKindUnder("key-1"), Kind::kDashboardSession);
  ASSERT_TRUE(sessions.Decode("key-1", with_key("key-1")));
  EXPECT_EQ(sessions.LastKindUnder("key-1"), Kind::kAccessKeySession);
  // A text that does not decode changes nothing of what was last decoded.
  EXPECT_FALSE(sessions.Decode("key-1", "{\"UserData\": ["));
  EXPECT_EQ(sessions.LastKindUnder("key-1"), Kind::kAccessKeySession);
  // A token that is not the user's access key, as a dashboard session's.
  ASSERT_TRUE(sessions.Decode("6f1c2d3e-0000-4000-8000-000000000000", with_key("key-1")));
  EXPECT_EQ(sessions.LastKindUnder("6f1c2d3e-0000-4000-8000-000000000000"),
            Kind::kDashboardSession);
}

// Each thread answers from what it decoded last; what other threads and other stores did is
// never hidden by it.
TEST(DecodedSessions, AThreadsOwnEntriesAnswerOnlyForTheirStoreTokenAndText) {
  const std::string ann = Stored("ann@example.com", {{"apis", "read"}});
  const std::string ann_writer = Stored("ann@example.com", {{"apis", "write"}});

  // Kept by the thread after the shared store made room for others.
  DecodedSessions small(1);
  auto first = small.Decode("tok", ann);
  ASSERT_TRUE(small.Decode("other", ann_writer));
  auto again = small.Decode("tok", ann);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ((*small.Decode("tok", ann_writer))->UserData.Rights.at("apis"), "write");

  // Another thread read the token's new text: this thread, reading it too, gets that session.
  DecodedSessions shared(8);
  auto mine = shared.Decode("tok", ann);
  Result<SharedSession> theirs = std::unexpected(Error{});
  std::thread([&] { theirs = shared.Decode("tok", ann_writer); }).join();
  ASSERT_TRUE(mine && theirs);
  auto now = shared.Decode("tok", ann_writer);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->get(), theirs->get());
  auto back = shared.Decode("tok", ann);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->UserData.Rights.at("apis"), "read");

  // Another store never answers from this one's entries, whatever the token and text.
  DecodedSessions other(8);
  auto from_other = other.Decode("tok", ann);
  ASSERT_TRUE(from_other);
  EXPECT_NE(from_other->get(), back->get());
  web::UserSession keyed;
  keyed.UserData.AccessKey = "key";
  const std::string under_key = web::EncodeUserSession(keyed);
  ASSERT_TRUE(shared.Decode("key", under_key));
  EXPECT_EQ(shared.LastKindUnder("key"), DecodedSessions::Kind::kAccessKeySession);
  EXPECT_EQ(other.LastKindUnder("key"), DecodedSessions::Kind::kUnknown);
}

TEST(DecodedSessions, ManyTokensOnOneThreadEachGetTheirOwnSession) {
  // More tokens than a thread keeps, so that they share its places.
  DecodedSessions sessions(4096);
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back(Stored(fmt::format("u{}@x.org", i), {}));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200; ++i) {
      auto got = sessions.Decode("token-" + std::to_string(i), texts[i]);
      ASSERT_TRUE(got);
      EXPECT_EQ((*got)->UserData.EmailAddress, "u" + std::to_string(i) + "@x.org");
    }
  }
}

}  // namespace
}  // namespace orv::dashboard::access
