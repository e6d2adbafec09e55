/*
 * Feeds the quota monitor hand-made sessions and checks the events it fires. The fixture installs
 * a recorder as the monitoring handler; a test then sets thresholds in conf_, calls Check and
 * reads what the recorder took. Use is the percentage of QuotaMax already spent, so a maximum of
 * 100 with 19 remaining is a use of 81.
 */
#include "gatewaylib/ratelimit/quota_monitor.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "gatewaylib/events/fire.hpp"
#include "gatewaylib/ratelimit/limit_rules.hpp"

namespace orv::gatewaylib::ratelimit {
namespace {

// Keeps the messages under a mutex, since a handler may run on a thread other than the test's.
class Recorder : public events::OrvEventHandler {
 public:
  void HandleEvent(const events::EventMessage& message) override {
    std::lock_guard lock(mu_);
    messages_.push_back(message);
  }
  Status Init(const events::Json&) override { return Ok(); }
  std::vector<events::EventMessage> Taken() {
    // Waits before locking: a handler still running needs mu_ to finish, so waiting with it held
    // could deadlock.
    events::WaitForHandlers();
    std::lock_guard lock(mu_);
    // Leaves the list empty, so the next call returns just what was fired since; the loop over
    // cases below depends on that.
    return std::exchange(messages_, {});
  }

 private:
  std::mutex mu_;
  std::vector<events::EventMessage> messages_;
};

class QuotaMonitor : public ::testing::Test {
 protected:
  QuotaMonitor() {
    conf_.Monitor.EnableTriggerMonitors = true;
    SetMonitoringHandler(recorder_);
  }
  // The handler is set outside the fixture, so it is cleared here to keep later events from
  // reaching this test's recorder.
  ~QuotaMonitor() override { SetMonitoringHandler(nullptr); }

  user::SessionState Session(std::int64_t max, std::int64_t remaining) {
    user::SessionState session;
    session.OrgID = "org1";
    session.QuotaMax = max;
    session.QuotaRemaining = remaining;
    // An hour ahead, because a session whose renewal time has passed fires nothing.
    session.QuotaRenews = NowUnix() + 3600;
    return session;
  }

  config::Config conf_{};
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  Monitor monitor_;
};

TEST_F(QuotaMonitor, GlobalLimitFiresWithTheUseAndAMaskedKey) {
  conf_.Monitor.GlobalTriggerLimit = 80;
  monitor_.Check(Session(100, 19), "org1secretkey0001", conf_);
  auto fired = recorder_->Taken();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].Type, events::kEventTriggerExceeded);
  EXPECT_EQ(fired[0].Meta["Message"], "Quota trigger reached");
  EXPECT_EQ(fired[0].Meta["org_id"], "org1");
  EXPECT_EQ(fired[0].Meta["key"], "****0001");
  EXPECT_EQ(fired[0].Meta["trigger_limit"], 80);
  EXPECT_EQ(fired[0].Meta["usage_percentage"], 81);
}

TEST_F(QuotaMonitor, OneEventPerCheckForTheFirstThresholdReached) {
  struct Case {
    double global;
    std::vector<double> own;
    std::int64_t remaining;
    std::vector<std::int64_t> fired;  // the trigger limits fired
  };
  for (const Case& c : std::vector<Case>{
           {0, {50, 90}, 5, {50}},  // use 95: the first of the list, once
           {0, {90, 50}, 5, {90}},
           {0, {50, 90}, 60, {}},  // use 40
           {80, {80}, 30, {}},     // the key's limit equal to the global one never fires
           {80, {50}, 30, {50}},
       }) {
    conf_.Monitor.GlobalTriggerLimit = c.global;
    auto session = Session(100, c.remaining);
    session.Monitor.TriggerLimits = record::NullableList<double>(c.own);
    // In the last case the use is 70: it misses the global 80 but reaches the key's own 50, so 50
    // is reported.
    monitor_.Check(session, "k", conf_);
    std::vector<std::int64_t> limits;
    for (const auto& message : recorder_->Taken()) limits.push_back(message.Meta["trigger_limit"]);
    EXPECT_EQ(limits, c.fired) << c.global << " " << c.remaining;
  }
}

TEST_F(QuotaMonitor, NothingFiresAfterRenewalOrWhenOff) {
  conf_.Monitor.GlobalTriggerLimit = 10;
  // Nothing remains, so the use is 100 against a limit of 10: the past renewal time alone explains
  // the silence here, and the switch alone explains it for the second check.
  auto session = Session(100, 0);
  session.QuotaRenews = NowUnix() - 5;
  monitor_.Check(session, "k", conf_);
  conf_.Monitor.EnableTriggerMonitors = false;
  monitor_.Check(Session(100, 0), "k", conf_);
  EXPECT_TRUE(recorder_->Taken().empty());
}

TEST_F(QuotaMonitor, AnAccessRightsLimitFiresWhenTheSessionsOwnDoesNot) {
  conf_.Monitor.GlobalTriggerLimit = 75;
  auto session = Session(0, 0);  // no quota of its own
  user::AccessDefinition right;
  // Nine of ten are spent, a use of 90, which passes the global limit of 75.
  right.Limit = user::APILimit{.QuotaMax = 10, .QuotaRenews = NowUnix() + 60, .QuotaRemaining = 1};
  session.AccessRights["api1"] = right;
  monitor_.Check(session, "org1key1234", conf_);
  auto fired = recorder_->Taken();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].Meta["usage_percentage"], 90);
  EXPECT_EQ(fired[0].Meta["org_id"], "org1");
}

}  // namespace
}  // namespace orv::gatewaylib::ratelimit
