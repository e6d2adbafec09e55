#include "dashboard/access/decoded_sessions.hpp"

#include <gtest/gtest.h>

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
      auto got = sessions.Decode(*text);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(web::EncodeUserSession(*got),
                web::EncodeUserSession(*web::DecodeUserSession(*text)));
    }
  }
  EXPECT_EQ(sessions.Decode(ann)->UserData.Rights.at("apis"), "read");
  EXPECT_EQ(sessions.Decode(ann_changed)->UserData.Rights.at("apis"), "write");
}

TEST(DecodedSessions, FailuresAreNotKeptAndTheStoreStaysWithinItsBound) {
  DecodedSessions sessions(3);
  auto broken = sessions.Decode("{\"UserData\": [");
  EXPECT_FALSE(broken);
  EXPECT_FALSE(sessions.Decode("{\"UserData\": ["));
  EXPECT_EQ(sessions.Size(), 0u);
  for (int i = 0; i < 10; ++i) {
    std::string email = "user" + std::to_string(i) + "@example.com";
    auto got = sessions.Decode(Stored(email, {}));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->UserData.EmailAddress, email);
    EXPECT_LE(sessions.Size(), 3u);
  }
}

}  // namespace
}  // namespace orv::dashboard::access
