/*
 * Checks the life of the sending thread and of the queue from outside, by looking for the thread's
 * name in this process and for the published request on the cluster channel.
 */
#include "dashboard/gatewaylink/config_requests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "dashboard/gatewaylink/notification.hpp"
#include "tests/support/dashboard/link_fixture.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

using testing::ChannelRecorder;
using testing::LinkTest;
using namespace std::chrono_literals;

// Whether a thread of this process carries `name`.
bool ThreadNamed(const std::string& name) {
  // Linux keeps at most 15 characters of a thread name, and "config-requests" has exactly 15, so
  // the comparison sees the full name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return true;
  }
  return false;
}

using ConfigRequestsTest = LinkTest;

TEST_F(ConfigRequestsTest, TheSendingThreadBeginsWithTheFirstRequestAndEndsWithTheSender) {
  ChannelRecorder cluster(redis_, std::string(kClusterChannel));
  // Held in an optional so that the test can destroy the sender midway and look at the threads
  // afterwards.
  std::optional<ConfigRequestSender> sender(std::in_place);
  EXPECT_FALSE(ThreadNamed("config-requests"));

  ScheduleConfigRequest("node-1", "host-1", 0ms);
  ASSERT_TRUE(cluster.WaitForMessageWith("NoticeDashboardConfigRequest"));
  auto sent = cluster.Settled("NoticeDashboardConfigRequest");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("node-1"), std::string::npos) << sent[0];
  EXPECT_TRUE(ThreadNamed("config-requests"));

  // The sender's destructor joins the thread before it returns, so the next check needs no wait.
  sender.reset();
  EXPECT_FALSE(ThreadNamed("config-requests"));
}

TEST_F(ConfigRequestsTest, ARequestQueuedWithoutASenderGoesWithTheNextOne) {
  ChannelRecorder cluster(redis_, std::string(kClusterChannel));
  ScheduleConfigRequest("node-2", "host-2", 0ms);
  EXPECT_FALSE(ThreadNamed("config-requests"));
  EXPECT_TRUE(cluster.Settled("NoticeDashboardConfigRequest").empty());

  // No further request is queued: the constructor itself must find the waiting one and start the
  // thread.
  ConfigRequestSender sender;
  ASSERT_TRUE(cluster.WaitForMessageWith("node-2"));
}

}  // namespace
}  // namespace orv::dashboard::gatewaylink
