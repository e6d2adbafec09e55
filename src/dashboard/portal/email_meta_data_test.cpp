/*
 * Checks the sender chosen for an organisation with full mail options, one with an empty sender
 * name, and one without a portal configuration.
 */
#include "dashboard/portal/email_meta_data.hpp"

#include <gtest/gtest.h>

#include "tests/support/dashboard/developer_fixture.hpp"

namespace orv::dashboard::portal {
namespace {

using docstore::Document;

class EmailMeta : public testing::PortalStoreTest {
 protected:
  // The defaults get known values that no stored configuration uses, so a fallback can be told
  // from a stored value.
  void SetUp() override {
    PortalStoreTest::SetUp();
    Configure([](config::Config& c) {
      c.EmailBackend.DefaultFromEmail = "default@example.com";
      c.EmailBackend.DefaultFromName = "Default";
    });
  }
  // Writes a raw document so that a case can leave out or empty single options. A failed ASSERT
  // leaves only this helper, not the calling test.
  static void StoreConfiguration(std::string org, Document mail_options) {
    auto coll = users::OpenCollection(kPortalConfigurationsCollection);
    ASSERT_TRUE(coll);
    ASSERT_TRUE((*coll)->InsertOne(
        Document{{"org_id", std::move(org)}, {"mail_options", std::move(mail_options)}}));
  }
};

TEST_F(EmailMeta, SenderFromThePortalConfigurationElseTheDefaults) {
  StoreConfiguration(
      "o1", Document{{"mail_from_name", "Acme"},
                     {"mail_from_email", "portal@acme.example"},
                     {"email_copy", Document{{"welcome_email", Document{{"enabled", true}}}}}});
  // The empty name has to fall back while the stored address is kept.
  StoreConfiguration("o2", Document{{"mail_from_name", ""}, {"mail_from_email", "o2@example.com"}});

  auto acme = GetEmailMetaData("o1");
  EXPECT_EQ(acme.FromEmail, "portal@acme.example");
  EXPECT_EQ(acme.FromName, "Acme");
  EXPECT_TRUE(acme.EmailCopy.WelcomeEmail.Enabled);
  // Only the welcome mail was switched on; a kind the document does not name reads as off.
  EXPECT_FALSE(acme.EmailCopy.APIKeyEmail.Enabled);

  auto half = GetEmailMetaData("o2");
  EXPECT_EQ(half.FromEmail, "o2@example.com");
  EXPECT_EQ(half.FromName, "Default");

  auto none = GetEmailMetaData("o3");
  EXPECT_EQ(none.FromEmail, "default@example.com");
  EXPECT_EQ(none.FromName, "Default");
  EXPECT_FALSE(none.EmailCopy.WelcomeEmail.Enabled);
}

}  // namespace
}  // namespace orv::dashboard::portal
