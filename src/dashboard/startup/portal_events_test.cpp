// The portal's listeners as the start registers them: a portal password reset mails the link
// to the organisation's portal, and a key request reaches the organisation's webhook.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/gatewaylink/webhook.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portal/templates.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "dashboard/services/email_handler.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "dashboard/startup/registrations.hpp"
#include "dashboard/users/organisation.hpp"
#include "emaildriver/registry.hpp"
#include "platform/docstore/record_codec.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/dashboard/store_fixture.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/smtp_sink.hpp"

namespace orv::dashboard::startup {
namespace {

class PortalEvents : public users::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const int port = smtp_.port();
    // Configure has to run first, as the templates and the mail backend below are both set up from
    // the global configuration. The sink's port goes into SMTPAddress so that the mails end up in
    // smtp_.
    Configure([port](config::Config& c) {
      c.HomeDir = test_support::DashboardConfig(0, "unused").HomeDir;
      c.EmailBackend.EnableEmailNotifications = true;
      c.EmailBackend.Code = "smtp";
      c.EmailBackend.Settings = {{"SMTPAddress", fmt::format("127.0.0.1:{}", port)}};
      c.EmailBackend.DefaultFromEmail = "portal@example.com";
      c.HostConfig.GatewayHostname = "portal.example";  // override_hostname
      c.HostConfig.PortalRootPath = "/portal";
    });
    ASSERT_TRUE(portal::SetupPortalTemplates(config::Global()->HomeDir));
    services::SetEmailHandler(emaildriver::SelectEmailBackend(config::Global()->EmailBackend));
    // Registers just once per process, so a second test run in the same process uses the listeners
    // from the first SetUp, and TearDown leaves them in place.
    SetupGlobalEvents();

    users::OrganisationDocument org;
    org.OwnerName = "Acme";
    org.OwnerSlug = "acme";
    // The key is the bare event name. The status, such as "submitted", is not part of it, though
    // it shows up in the name that the webhook body carries.
    org.Events["key_request_event"] = {.Webhook = hooks_.url() + "/hook"};
    auto id = org.Add();
    ASSERT_TRUE(id) << id.error().message;
    org_ = *id;
  }
  void TearDown() override {
    // Both waits come before the handler is cleared and before smtp_ and hooks_ are destroyed, so
    // that no delivery still under way outlives what it uses.
    gatewaylink::WaitForEventMails();
    gatewaylink::WaitForWebhooks();
    services::SetEmailHandler(nullptr);
    StoreTest::TearDown();
  }

  test_support::SmtpSink smtp_;
  test_support::HttpStub hooks_;
  std::string org_;
};

TEST_F(PortalEvents, PasswordResetMailsTheLinkToTheOrganisationsPortal) {
  auto dev = dashboard::portal::PortalDeveloper::New();
  dev.Email = "ann@example.com";
  dev.OrgId = org_;
  services::Emitter().Emit(gatewaylink::kPortalPasswordResetEvent, dev, std::string("tok-9"));
  gatewaylink::WaitForEventMails();
  auto mail = smtp_.WaitForMessage();
  EXPECT_EQ(mail.rcpt_tos, std::vector<std::string>{"ann@example.com"});
  // The link is put together from the owner's slug, the configured host, the portal root and the
  // token: "acme" + ".portal.example" + "/portal" + "/password_reset?reset_token=tok-9".
  EXPECT_NE(test_support::MimePart(mail.data, "text/plain")
                .find("http://acme.portal.example/portal/password_reset?reset_token=tok-9"),
            std::string::npos)
      << mail.data;
}

TEST_F(PortalEvents, KeyRequestEventReachesTheOrganisationsWebhook) {
  portal::ApiCatalogueRecord catalogue;
  catalogue.OrgId = org_;
  auto coll = users::OpenCollection(portal::kCatalogueCollection);
  ASSERT_TRUE(coll);
  ASSERT_TRUE((*coll)->InsertOne(platform::docstore::ToDocument(catalogue)));

  portalkeys::KeyRequest request;
  request.OrgId = org_;
  request.ByUser = "dev-1";
  // The string sent with the request becomes the suffix of the event name in the body:
  // "key_request_event" and "submitted" give "key_request_event.submitted".
  services::Emitter().Emit(gatewaylink::kKeyRequestEvent, request, std::string("submitted"));
  gatewaylink::WaitForWebhooks();
  auto hooked = hooks_.Requests();
  // Asserted rather than expected, since hooked[0] below must not be read from an empty list.
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_NE(hooked[0].body.find("\"key_request_event.submitted\""), std::string::npos);
}

}  // namespace
}  // namespace orv::dashboard::startup
