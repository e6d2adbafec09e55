/*
 * Checks signing and verifying on notifications in memory, then publishing against a test Redis
 * server whose incoming commands a monitor records. The publishing test switches the global node
 * secret between its steps, so each expectation there depends on the last SetGlobal before it.
 */
#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/notify/notification.hpp"
#include "gatewaylib/notify/redis_notifier.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/redis_monitor.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::notify {
namespace {

TEST(Notification, SignatureCoversCommandPayloadAndSecret) {
  Notification reload{.Command = "GroupReload"};
  ASSERT_TRUE(reload.Sign("s3"));
  EXPECT_EQ(reload.SignatureAlgo, 5);
  // The payload is empty and adds nothing, so the hashed text is the command followed directly by
  // the secret.
  EXPECT_EQ(reload.Signature, secure::Sha256Hex("GroupReloads3"));
  // SHA-256 gives 32 bytes, written as two hex digits each.
  EXPECT_EQ(reload.Signature.size(), 64u);

  Notification a{.Command = "KeySpaceUpdateNotification", .Payload = "k1"};
  Notification b{.Command = "KeySpaceUpdateNotification", .Payload = "k2"};
  ASSERT_TRUE(a.Sign("s3"));
  ASSERT_TRUE(b.Sign("s3"));
  EXPECT_NE(a.Signature, b.Signature);
  // Built afresh without a signature, so equal results show that the digest depends on its three
  // inputs alone, with no salt or time in it.
  Notification a_again{.Command = a.Command, .Payload = a.Payload};
  ASSERT_TRUE(a_again.Sign("s3"));
  EXPECT_EQ(a_again.Signature, a.Signature);

  Notification unsigned_one{.Command = "GroupReload"};
  EXPECT_FALSE(unsigned_one.Sign(""));
  // Sign refuses before it writes to a field, so the notification stays as it was.
  EXPECT_EQ(unsigned_one.Signature, "");
}

TEST(Notification, VerifyAcceptsOnlyTheRightSecretAndContent) {
  Notification n{.Command = "KeySpaceUpdateNotification", .Payload = "k1"};
  ASSERT_TRUE(n.Sign("s3"));
  EXPECT_TRUE(VerifySignature(n, "s3"));
  EXPECT_FALSE(VerifySignature(n, "other"));
  EXPECT_FALSE(VerifySignature(n, ""));
  Notification tampered = n;
  // The copy still carries the signature made over "k1", while verifying now hashes "k2".
  tampered.Payload = "k2";
  EXPECT_FALSE(VerifySignature(tampered, "s3"));
  Notification wrong_algorithm = n;
  // The signature text is still the right one here; the algorithm number alone causes the refusal.
  wrong_algorithm.SignatureAlgo = 4;
  EXPECT_FALSE(VerifySignature(wrong_algorithm, "s3"));
  // A notification "signed" without a secret is never accepted, even by an empty secret.
  Notification forged{
      .Command = "GroupReload", .Signature = secure::Sha256Hex("GroupReload"), .SignatureAlgo = 5};
  // This signature is exactly what the digest gives with an empty secret, so the comparison would
  // succeed; the check for an empty secret is what refuses it.
  EXPECT_FALSE(VerifySignature(forged, ""));
}

TEST(RedisNotifier, PublishesSignedJsonAndAnswersFalseWhenItCannot) {
  test_support::RedisServer redis;
  platform::redis::Options options;
  options.addrs = {redis.address()};
  auto store = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "");
  RedisNotifier notifier(store, std::string(kClusterChannel));
  // Started before the first publish, so that it sees that command.
  test_support::RedisMonitor monitor(redis.address());

  config::SetGlobal([](config::Config& c) { c.NodeSecret = "node-s"; });
  ASSERT_TRUE(
      notifier.Notify(Notification{.Command = "KeySpaceUpdateNotification", .Payload = "a,b"}));
  auto commands = monitor.Take();
  ASSERT_EQ(commands.size(), 1u);
  std::string head = "PUBLISH orv.cluster.notifications ";
  ASSERT_TRUE(commands[0].starts_with(head)) << commands[0];
  auto sent = record::ParseJsonOrThrow(commands[0].substr(head.size()));
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent["command"], "KeySpaceUpdateNotification");
  EXPECT_EQ(sent["payload"], "a,b");
  EXPECT_EQ(sent["algorithm"], 5);
  EXPECT_EQ(sent["signature"], secure::Sha256Hex("KeySpaceUpdateNotificationa,bnode-s"));

  config::SetGlobal([](config::Config& c) { c.NodeSecret = ""; });
  // Signing fails first, so Notify returns before the store is asked to publish, and the monitor
  // stays empty.
  EXPECT_FALSE(notifier.Notify(Notification{.Command = "GroupReload"}));
  EXPECT_TRUE(monitor.Take().empty());

  // Other values go out unsigned, as they are.
  EXPECT_TRUE(notifier.Notify(std::map<std::string, std::string>{{"x", "1"}}));
  // A map takes the template overload, which never reads the node secret: it succeeds although the
  // secret is still empty.
  EXPECT_EQ(monitor.Take(), std::vector<std::string>{head + R"({"x":"1"})"});

  // A cluster over empty slots has no Redis to publish to. The secret is set again first, so that
  // signing succeeds and the failure comes from the publish.
  auto down = std::make_shared<storage::RedisCluster>(std::make_shared<storage::RedisSlots>(),
                                                      "", false);
  config::SetGlobal([](config::Config& c) { c.NodeSecret = "node-s"; });
  test_support::LogCapture log;
  EXPECT_FALSE(RedisNotifier(down, "c").Notify(Notification{.Command = "GroupReload"}));
  // The one failure that NoticeSent leaves unlogged is Redis being down.
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
}  // namespace orv::gatewaylib::notify
