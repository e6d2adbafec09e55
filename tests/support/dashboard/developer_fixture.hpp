#pragma once
// Portal tests on a real embedded store: stored developers made in one line.
#include <string>

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::portal::testing {

class PortalStoreTest : public users::testing::StoreTest {
 protected:
  // A stored developer with a bcrypt-hashed password.
  static PortalDeveloper NewDeveloper(std::string email, std::string org,
                                      std::string_view password = "right-pass",
                                      bool inactive = false) {
    PortalDeveloper dev = PortalDeveloper::New();
    dev.Email = std::move(email);
    dev.OrgId = std::move(org);
    dev.InActive = inactive;
    EXPECT_TRUE(dev.SetEncryptedPassword(password));
    auto id = PortalDBHandler{}.Insert(dev);
    EXPECT_TRUE(id) << id.error().message;
    return dev;
  }
  static std::vector<docstore::Document> StoredDevelopers(const docstore::Document& filter = {}) {
    return Stored(kDevelopersCollection, filter);
  }
};

}  // namespace orv::dashboard::portal::testing
