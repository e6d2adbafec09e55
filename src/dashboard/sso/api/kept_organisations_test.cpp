#include "dashboard/sso/api/kept_organisations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dashboard/services/organisation_generation.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"

namespace orv::dashboard::sso::api {
namespace {

class KeptOrganisationsTest : public access::testing::ChainTest {
 protected:
  // How many GETs Redis has served since the last call.
  static int GetsSinceLast() {
    const std::string stats = Redis({"INFO", "commandstats"});
    Redis({"CONFIG", "RESETSTAT"});
    const auto at = stats.find("cmdstat_get:calls=");
    return at == std::string::npos ? 0 : std::stoi(stats.substr(at + 18));
  }
};

// A generation held on the thread is taken by the next check instead of a read of the counter,
// once; a failed or not started read holds nothing, and nothing outlives its holder.
TEST_F(KeptOrganisationsTest, AHeldGenerationStandsForOneReadOfTheCounter) {
  const std::string org = NewOrg(true);
  ASSERT_EQ(OrganisationSSOEnabled(org), true);  // counter started, organisation kept
  const std::string key(services::kOrganisationGenerationKey);
  struct Case {
    const char* held;
    std::function<Result<std::string>()> read;
    int gets;  // by the first check after the hold
  };
  const Case cases[] = {
      {"a read of the counter", [&] { return services::RedisConn.GetKey(key); }, 0},
      {"a failed read", [] { return Result<std::string>(Fail("no connection")); }, 1},
      {"a counter not started", [] { return Result<std::string>("3"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    {
      OrganisationGenerationReadBefore held;
      held.Hold(c.read());
      GetsSinceLast();
      EXPECT_EQ(OrganisationSSOEnabled(org), true);
      EXPECT_EQ(GetsSinceLast(), c.gets);
      EXPECT_EQ(OrganisationSSOEnabled(org), true);
      EXPECT_EQ(GetsSinceLast(), 1);
    }
    {
      OrganisationGenerationReadBefore held;
      held.Hold(services::RedisConn.GetKey(key));
    }
    GetsSinceLast();
    EXPECT_EQ(OrganisationSSOEnabled(org), true);
    EXPECT_EQ(GetsSinceLast(), 1) << "held past its holder";
  }
  EXPECT_FALSE(OrganisationSSOEnabled(record::ObjectId::New().Hex()));
}

}  // namespace
}  // namespace orv::dashboard::sso::api
