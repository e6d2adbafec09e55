/*
 * Tests notices at three levels: the text of a frame, the queue of a single client, and the whole
 * way through Redis with a running hub. The hub tests publish and then read from clients with a
 * generous time limit, because delivery happens on the subscriber thread. Where a test claims that
 * something did not arrive, it first waits for a later notice, relying on messages of one channel
 * being handled in order.
 */
#include "dashboard/gatewaylink/notice_hub.hpp"

#include <gtest/gtest.h>

#include "tests/support/dashboard/link_fixture.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

using namespace std::chrono_literals;

using testing::ChannelRecorder;
using testing::LinkTest;

// The fixed time has 500 nanoseconds, which appear in the JSON as the fraction .0000005.
InterfaceNotification Notice(std::string type, std::string message, std::string org) {
  return {.Type = std::move(type),
          .Message = std::move(message),
          .OrgID = std::move(org),
          .Timestamp = record::Time::FromUnix(1700000000, 500)};
}

TEST(NoticeFrame, EventNameThenTheNoticeAsData) {
  EXPECT_EQ(NoticeFrame(Notice("warning", "API removed", "o1")),
            "event: warning\n"
            R"(data: {"Type":"warning","Message":"API removed","OrgID":"o1","Payload":null,)"
            R"("Timestamp":"2023-11-14T22:13:20.0000005Z"})"
            "\n\n");
}

TEST(NotificationClient, FullQueueDropsTheFrame) {
  NotificationClient client("o1");
  // Filling the queue exactly to its limit shows that the last allowed frame is accepted and the
  // next one refused.
  for (std::size_t i = 0; i < kClientQueueFrames; ++i) EXPECT_TRUE(client.Offer(std::to_string(i)));
  EXPECT_FALSE(client.Offer("one too many"));
  auto frames = client.TakeAll();
  ASSERT_EQ(frames.size(), kClientQueueFrames);
  EXPECT_EQ(frames.front(), "0");
  EXPECT_TRUE(client.Offer("room again"));
  // Frames that waited before the wakeup was set are handed over at once.
  std::vector<std::string> woken;
  client.SetWakeup([&] {
    for (auto& f : client.TakeAll()) woken.push_back(f);
  });
  client.Offer("later");
  EXPECT_EQ(woken, (std::vector<std::string>{"room again", "later"}));
}

class NoticeHubTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    hub_.Start();
    // Redis drops a message that has no subscriber, so a test must not publish before the
    // subscription is in place.
    ChannelRecorder::WaitForSubscribers(redis_, std::string(kUINoticeChannel), 1);
  }
  void TearDown() override { hub_.Stop(); }

  UINotificationHandler hub_;
};

TEST_F(NoticeHubTest, NoticesReachTheirOrganisationOnly) {
  auto o1 = hub_.Subscribe("o1");
  auto o2 = hub_.Subscribe("o2");
  auto none = hub_.Subscribe("");
  ASSERT_TRUE(hub_.Notify(Notice("info", "for o1", "o1")));
  ASSERT_TRUE(hub_.Notify(Notice("warning", "for all", "")));

  // Only "o1" gets two frames; its first is read here, so that the loop finds "for all" next in
  // every queue.
  auto frame = o1->Next(10s);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->starts_with("event: info\ndata: ")) << *frame;
  EXPECT_NE(frame->find(R"("Message":"for o1")"), std::string::npos);
  for (const auto& client : {o1, o2, none}) {
    auto all = client->Next(10s);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->starts_with("event: warning\n"));
    EXPECT_NE(all->find(R"("Message":"for all")"), std::string::npos);
  }
  // "for all" was published second and has arrived, so a wrongly delivered "for o1" would have
  // been queued before it.
  EXPECT_TRUE(o2->TakeAll().empty());
  EXPECT_TRUE(none->TakeAll().empty());
}

TEST_F(NoticeHubTest, LeavingClientsAndBadMessages) {
  auto first = hub_.Subscribe("o1");
  auto second = hub_.Subscribe("o1");
  hub_.Unsubscribe(first);
  EXPECT_TRUE(log_->Contains("Client removed"));
  // The bad message goes ahead of a good one: receiving "after" proves that the subscriber
  // survived the decoding error and that its log line is already written.
  redis_.Command({"PUBLISH", std::string(kUINoticeChannel), "not a notice"});
  ASSERT_TRUE(hub_.Notify(Notice("info", "after", "o1")));
  auto frame = second->Next(10s);
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->find(R"("Message":"after")"), std::string::npos);
  EXPECT_TRUE(log_->Contains("Error decoding message: not a notice"));
  EXPECT_TRUE(first->TakeAll().empty());
}

TEST_F(NoticeHubTest, LostSubscriptionIsTakenUpAgain) {
  hub_.Stop();
  // Set while the hub is stopped, because the subscriber thread reads this field without a lock.
  hub_.SetResubscribeDelayForTesting(50ms);
  hub_.Start();
  ChannelRecorder::WaitForSubscribers(redis_, std::string(kUINoticeChannel), 1);
  redis_.Command({"CLIENT", "KILL", "TYPE", "pubsub"});
  // Waiting for the log line first ensures that the next check counts the new subscription, not
  // the old one just being cut off. The loop gives up after about 10 seconds.
  for (int i = 0; i < 2000 && !log_->Contains("Connection to Redis failed, reconnect in 10s");
       ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ChannelRecorder::WaitForSubscribers(redis_, std::string(kUINoticeChannel), 1);
  auto client = hub_.Subscribe("o1");
  ASSERT_TRUE(hub_.Notify(Notice("info", "back", "o1")));
  EXPECT_TRUE(client->Next(10s));
  EXPECT_TRUE(log_->Contains("Connection to Redis failed, reconnect in 10s"));
  EXPECT_TRUE(log_->Contains("Reconnecting"));
}

}  // namespace
}  // namespace orv::dashboard::gatewaylink
