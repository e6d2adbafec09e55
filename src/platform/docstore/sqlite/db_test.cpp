// The connection pool of one database file: which connections later leases get back.
#include "platform/docstore/sqlite/db.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace orv::platform::docstore::sqlite {
namespace {

namespace fs = std::filesystem;

class SqlitePool : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace((dir_ / "pool.db").string());
  }

  // Whether the connection is one that MarkConnection marked (temporary tables belong to
  // their connection alone).
  static bool Marked(Connection& conn) {
    return conn.Prepare("SELECT count(*) FROM temp.lease_mark").has_value();
  }
  static void MarkConnection(Connection& conn) {
    ASSERT_TRUE(conn.Exec("CREATE TEMP TABLE lease_mark(n)").has_value());
  }

  test_support::TempDir temp_;  // first: goes last
  const fs::path dir_{temp_.path()};
  std::optional<Pool> pool_;
};

TEST_F(SqlitePool, ConnectionsLeasedAtOnceAreAllKeptForTheNextLeases) {
  constexpr std::size_t kAtOnce = Pool::kMaxIdle;
  {
    std::vector<Pool::Lease> leases;
    for (std::size_t i = 0; i < kAtOnce; ++i) {
      auto lease = pool_->Acquire();
      ASSERT_TRUE(lease.has_value());
      MarkConnection(**lease);
      leases.push_back(std::move(*lease));
    }
  }
  std::vector<Pool::Lease> again;
  for (std::size_t i = 0; i < kAtOnce; ++i) {
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease.has_value());
    EXPECT_TRUE(Marked(**lease)) << "lease " << i << " got a new connection";
    again.push_back(std::move(*lease));
  }
  // Beyond the kept ones, a lease opens a connection of its own.
  auto extra = pool_->Acquire();
  ASSERT_TRUE(extra.has_value());
  EXPECT_FALSE(Marked(**extra));
}

TEST_F(SqlitePool, ConnectionLeftInsideATransactionIsNotReused) {
  {
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease.has_value());
    MarkConnection(**lease);
    ASSERT_TRUE((*lease)->Exec("BEGIN").has_value());
  }
  auto lease = pool_->Acquire();
  ASSERT_TRUE(lease.has_value());
  EXPECT_FALSE(Marked(**lease));
}

}  // namespace
}  // namespace orv::platform::docstore::sqlite
