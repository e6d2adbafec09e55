/*
 * Checks the session conversion in both directions: what survives a round trip, what changes its
 * form, and what travels one way only. The second test feeds a nearly empty message to pin down
 * the defaults and the clamping of the depth.
 */
#include "gatewaylib/coprocess/session_convert.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::coprocess {
namespace {

// Sends one filled session out, edits the message as a plug-in might, and reads it back.
TEST(SessionConversion, GatewayToWireAndBack) {
  user::SessionState gateway;
  gateway.Rate = 5;
  gateway.QuotaRemaining = 7;
  // Only this flag is set, so the wire flag can come from nowhere else.
  gateway.EnableDetailRecording = true;
  // A number, a text and an object cover both the path that copies text and the one that encodes
  // JSON.
  gateway.MetaData = {{"n", 42}, {"t", "text"}, {"o", {{"a", 1}}}};
  gateway.Certificate = "cert";
  gateway.HmacSecret = "hs";
  gateway.BasicAuthData.Hash = "bcrypt";
  gateway.Monitor.TriggerLimits = {50, 80};
  gateway.AccessRights["api"].APIName = "API";
  gateway.AccessRights["api"].AllowedURLs = {{"/a", {"GET"}}, {"/b", {"POST", "PUT"}}};
  // Must be other than 0, or the check for 0 after the round trip would prove nothing.
  gateway.ThrottleRetryLimit = 3;

  wire::SessionState sent = ProtoSessionState(gateway);
  EXPECT_TRUE(sent.enable_detailed_recording()) << "either gateway flag sets it";
  EXPECT_EQ(sent.metadata().at("n"), "42");
  EXPECT_EQ(sent.metadata().at("t"), "text");
  EXPECT_EQ(sent.metadata().at("o"), R"({"a":1})");
  EXPECT_EQ(sent.certificate(), "") << "the certificate never goes to a plug-in";
  EXPECT_EQ(sent.hmac_secret(), "hs");
  EXPECT_EQ(sent.basic_auth_data().hash(), "bcrypt");
  EXPECT_TRUE(sent.has_jwt_data()) << "the three parts are always present";
  ASSERT_EQ(sent.monitor().trigger_limits_size(), 2);

  // Set on the message by hand, because ProtoSessionState fills in neither the certificate nor the
  // depth.
  sent.set_certificate("from plug-in");
  sent.set_max_query_depth(9);
  user::SessionState back = OrvSessionState(sent);
  EXPECT_TRUE(back.EnableDetailedRecording);
  EXPECT_FALSE(back.EnableDetailRecording);
  EXPECT_EQ(back.MetaData["n"], "42") << "meta data comes back as text";
  EXPECT_EQ(back.Certificate, "from plug-in");
  EXPECT_EQ(back.MaxQueryDepth, 9);
  EXPECT_EQ(back.ThrottleRetryLimit, 0) << "no wire field";
  EXPECT_EQ(back.Rate, 5);
  EXPECT_EQ(back.QuotaRemaining, 7);
  EXPECT_EQ(back.HmacSecret, "hs");
  const auto& urls = back.AccessRights["api"].AllowedURLs;
  // ASSERT and not EXPECT: the lines below index into the list.
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].URL, "/a");
  EXPECT_EQ(urls[1].URL, "/b");
  EXPECT_EQ(urls[1].Methods, (std::vector<std::string>{"POST", "PUT"}));
  EXPECT_EQ(back.AccessRights["api"].APIName, "API");
}

TEST(SessionConversion, AbsentWirePartsGiveEmptyValues) {
  wire::SessionState bare;
  // Outside the range of a 32-bit int, and its low 32 bits are 0, so a plain cast would show up as
  // 0.
  bare.set_max_query_depth(std::int64_t{1} << 40);
  user::SessionState back = OrvSessionState(bare);
  EXPECT_EQ(back.JWTData.Secret, "");
  EXPECT_TRUE(back.MetaData.is_object());
  EXPECT_TRUE(back.MetaData.empty());
  EXPECT_EQ(back.MaxQueryDepth, std::numeric_limits<int>::max()) << "narrowed, not wrapped";
}

}  // namespace
}  // namespace orv::gatewaylib::coprocess
