/*
 * Runs MetaBackend::Send against a backend that records calls in place of sending. Each case sets
 * the notification switch, sends, and then looks at the recorded calls or the returned error.
 */
#include "dashboard/portal/meta_backend.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "dashboard/portal/content.hpp"
#include "dashboard/services/email_handler.hpp"
#include "tests/support/dashboard/developer_fixture.hpp"

namespace orv::dashboard::portal {
namespace {

// A backend that keeps what it was asked to send.
class RecordingBackend : public emaildriver::EmailBackend {
 public:
  struct Call {
    std::string subject, text_template, html_template, org, styles;
  };
  Status Init(const emaildriver::EmailSettings*) override { return Ok(); }
  Status Send(const emaildriver::EmailMeta& meta, const nlohmann::json&,
              const emaildriver::OrvTemplateName& text, const emaildriver::OrvTemplateName& html,
              std::string_view org, std::string_view styles) override {
    std::lock_guard lock(mu_);
    // The views are copied into strings because the text behind them need not outlive the call.
    calls_.push_back({meta.Subject, text, html, std::string(org), std::string(styles)});
    return Ok();
  }
  // Returns a copy made under the lock, so a test can read it without holding the mutex.
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
};

class MetaBackendSend : public testing::PortalStoreTest {
 protected:
  void SetUp() override {
    PortalStoreTest::SetUp();
    services::SetEmailHandler(backend_);
  }
  void TearDown() override {
    // The handler is held outside the fixture, so it is taken out again; otherwise a later test
    // could send into this one's recorder.
    services::SetEmailHandler(nullptr);
    PortalStoreTest::TearDown();
  }
  static void Notifications(bool on) {
    Configure([on](config::Config& c) { c.EmailBackend.EnableEmailNotifications = on; });
  }
  std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
};

TEST_F(MetaBackendSend, HandsTheOrganisationsEmailStylesToTheBackend) {
  Notifications(true);
  // PageCSS is filled as well, so handing over the wrong style sheet would show.
  PortalCSS css{.OrgId = "o1", .PageCSS = "p {}", .EmailCSS = "h1 { color: red }"};
  ASSERT_TRUE(PortalDBHandler{}.Insert(css));

  ASSERT_TRUE(MetaBackend{}.Send({.Subject = "s1"}, {}, "T", "H", "o1"));
  // Missing styles are no error: this message must go out too, with an empty style text.
  ASSERT_TRUE(MetaBackend{}.Send({.Subject = "s2"}, {}, "T", "H", "o2"));  // no styles stored
  auto calls = backend_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].styles, "h1 { color: red }");
  EXPECT_EQ(calls[0].text_template, "T");
  EXPECT_EQ(calls[0].html_template, "H");
  EXPECT_EQ(calls[0].org, "o1");
  EXPECT_EQ(calls[1].styles, "");
}

TEST_F(MetaBackendSend, NotificationsOffSendNothingAndSucceed) {
  Notifications(false);
  EXPECT_TRUE(MetaBackend{}.Send({.Subject = "s"}, {}, "T", "H", "o1"));
  // A backend is in place here, so the empty list shows that the switch stopped the message.
  EXPECT_TRUE(backend_->Calls().empty());
}

TEST_F(MetaBackendSend, NoBackendIsAnErrorWhenNotificationsAreOn) {
  Notifications(true);
  // Removes the backend that SetUp installed; with the switch on, Send goes on to ask for one and
  // must report that there is none.
  services::SetEmailHandler(nullptr);
  auto sent = MetaBackend{}.Send({.Subject = "s"}, {}, "T", "H", "o1");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, kNoEmailBackend);
}

}  // namespace
}  // namespace orv::dashboard::portal
