/*
 * Runs the notifier against a real Redis: a recorder listens on a channel, the test sends through
 * the fixture's notifier, and the recorded text is compared with the expected JSON. Keys come from
 * the openssl program, which also verifies a signature independently of the code under test. The
 * recorder is created before the first send, because Redis pub/sub keeps no messages for later
 * subscribers.
 */
#include "dashboard/gatewaylink/notifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "lib/base64/base64.hpp"
#include "tests/support/dashboard/link_fixture.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

using namespace std::chrono_literals;

using testing::ChannelRecorder;
using testing::LinkTest;

// ASSERT_EQ needs a function returning void, and a failure leaves this helper only, not the
// calling test.
void Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = test_support::RunProgram(argv);
  ASSERT_EQ(run.status, 0) << run.output;
}

class NotifierTest : public LinkTest {
 protected:
  std::string Path(std::string_view name) const { return dir_.path() + "/" + std::string(name); }
  // A notifier for each test rather than MainNotifier, so a key path set in one test does not
  // reach the next.
  RedisNotifier notifier_{services::RedisConn, std::string(kClusterChannel),
                          std::string(kKeySpaceChannel)};
  test_support::TempDir dir_;
};

TEST_F(NotifierTest, WithoutKeyPublishesAnEmptySignature) {
  ChannelRecorder channel(redis_, std::string(kClusterChannel));
  EXPECT_TRUE(notifier_.Notify({.Command = std::string(kApiUpdated), .Payload = "a1"}));
  EXPECT_EQ(channel.Settled(),
            std::vector<std::string>{R"({"command":"ApiUpdated","payload":"a1","signature":""})"});
}

TEST_F(NotifierTest, SignatureCoversThePayloadAndOpensslVerifiesIt) {
  // The -traditional option writes the PKCS#1 form; UnusableKeyPublishesNothing shows that the
  // PKCS#8 form is refused.
  Openssl({"genrsa", "-traditional", "-out", Path("key.pem"), "2048"});
  Openssl({"rsa", "-in", Path("key.pem"), "-pubout", "-out", Path("pub.pem")});
  notifier_.SetPrivateKeyPath(Path("key.pem"));
  ChannelRecorder channel(redis_, std::string(kClusterChannel));
  const std::string payload = R"({"api_id":"a1"})";
  ASSERT_TRUE(notifier_.Notify({.Command = std::string(kApiUpdated), .Payload = payload}));
  ASSERT_TRUE(notifier_.Notify({.Command = std::string(kApiRemoved), .Payload = payload}));
  auto messages = channel.Settled();
  ASSERT_EQ(messages.size(), 2u);
  Notification updated, removed;
  ASSERT_TRUE(record::FromJson(messages[0], updated));
  ASSERT_TRUE(record::FromJson(messages[1], removed));
  EXPECT_EQ(updated.Payload, payload);
  // A 2048-bit key gives a 256-byte signature. Base64 turns each started group of 3 bytes into 4
  // characters, so 86 groups make 344.
  EXPECT_EQ(updated.Signature.size(), 344u);
  // The command is not signed: the same payload gives the same signature.
  EXPECT_EQ(updated.Signature, removed.Signature);

  auto signature = base64::StdDecode(updated.Signature);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->size(), 256u);
  // The files must hold the exact signed bytes, with no newline added. Each temporary stream
  // closes at the end of its statement, so the data is written out before openssl reads it.
  std::ofstream(Path("payload"), std::ios::binary) << payload;
  std::ofstream(Path("payload.sig"), std::ios::binary) << *signature;
  auto verified =
      test_support::RunProgram({"openssl", "dgst", "-sha256", "-verify", Path("pub.pem"),
                                "-signature", Path("payload.sig"), Path("payload")});
  EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST_F(NotifierTest, UnusableKeyPublishesNothing) {
  Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
           Path("pkcs8.pem")});
  struct Case {
    std::string file;
    std::string error;
  };
  // The missing.pem case must stay last: its path remains set after the loop, and the key made
  // later is written there.
  const std::vector<Case> cases = {
      {"pkcs8.pem", R"(ssh: unsupported key type "PRIVATE KEY")"},
      {"missing.pem", "No such file or directory"},
  };
  ChannelRecorder channel(redis_, std::string(kClusterChannel));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    notifier_.SetPrivateKeyPath(Path(c.file));
    EXPECT_FALSE(notifier_.Notify({.Command = std::string(kApiUpdated), .Payload = "a1"}));
    EXPECT_TRUE(log_->Contains("Notification signer: Failed loading private key from path: "));
    EXPECT_TRUE(log_->Contains(c.error));
  }
  EXPECT_TRUE(channel.Settled().empty());

  // A key put in place later is loaded by the next notification.
  Openssl({"genrsa", "-traditional", "-out", Path("missing.pem"), "1024"});
  // The path is not set again: the failed load left the signer null, so this call reads the file
  // anew.
  EXPECT_TRUE(notifier_.Notify({.Command = std::string(kApiUpdated), .Payload = "a1"}));
  EXPECT_EQ(channel.Settled().size(), 1u);
}

TEST_F(NotifierTest, KeySpaceMessagesAreUnsignedEventAndData) {
  ChannelRecorder channel(redis_, std::string(kKeySpaceChannel));
  EXPECT_TRUE(notifier_.NotifyKeySpace("key_event.create", {{"Key", "k<1>"}, {"Org", "o1"}}));
  EXPECT_FALSE(notifier_.NotifyKeySpace("key_event.create", {{"Key", std::nan("")}}));
  EXPECT_TRUE(log_->Contains("Problem marshalling notification!"));
  EXPECT_EQ(channel.Settled(),
            std::vector<std::string>{
                R"({"event":"key_event.create","data":{"Key":"k\u003c1\u003e","Org":"o1"}})"});
}

TEST_F(NotifierTest, RedisDownIsReportedNotThrown) {
  redis_.Stop();
  EXPECT_FALSE(notifier_.Notify({.Command = std::string(kApiUpdated), .Payload = "a1"}));
  EXPECT_FALSE(notifier_.NotifyKeySpace("key_event.delete", {{"Key", "k"}}));
  EXPECT_TRUE(log_->Contains("Could not send notification"));
  EXPECT_TRUE(log_->Contains("Could not send keyspace notification"));
}

}  // namespace
}  // namespace orv::dashboard::gatewaylink
