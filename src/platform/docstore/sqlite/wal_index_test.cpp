// The stamp of a database file read from the index of its write-ahead log: told only from a
// whole header of the known format, the same while nothing is committed, new after every commit
// by any connection of any process, and not told where there is no index to map.
#include "platform/docstore/sqlite/wal_index.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/docstore/sqlite/db.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::platform::docstore::sqlite {
namespace {

namespace fs = std::filesystem;

using Header = std::array<std::uint32_t, kWalIndexHeaderWords>;

// A header of two equal copies, set up, of the known format.
Header WholeHeader() {
  Header h{};
  for (std::size_t copy : {0u, 12u}) {
    h[copy + 0] = kWalIndexVersion;
    h[copy + 2] = 41;  // change counter
    const unsigned char set_up = 1;
    std::memcpy(reinterpret_cast<unsigned char*>(&h[copy + 3]), &set_up, 1);
    h[copy + 4] = 17;  // last valid frame
    h[copy + 8] = 0x5a17;
  }
  return h;
}

TEST(WalIndexStamp, IsToldOnlyFromAWholeHeaderOfTheKnownFormat) {
  struct Case {
    const char* name;
    std::function<void(Header&)> change;
    bool told;
  };
  const Case cases[] = {
      {"whole", [](Header&) {}, true},
      {"second copy being written", [](Header& h) { h[12 + 4] = 18; }, false},
      {"first copy being written", [](Header& h) { h[2] = 42; }, false},
      {"not set up", [](Header& h) { h[3] = h[15] = 0; }, false},
      {"another format", [](Header& h) { h[0] = h[12] = kWalIndexVersion + 1; }, false},
  };
  for (const auto& c : cases) {
    Header h = WholeHeader();
    c.change(h);
    auto stamp = ReadWalStamp(h.data());
    ASSERT_EQ(stamp.has_value(), c.told) << c.name;
    if (stamp) {
      EXPECT_TRUE(std::equal(stamp->words.begin(), stamp->words.end(), h.begin()));
    }
  }
}

class WalIndexOfAFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (dir_ / "stamped.db").string();
  }

  // The sqlite3 command on the file: another process, with its own connection and locks.
  void InAnotherProcess(const std::string& sql) {
    const std::string command = "sqlite3 '" + file_ + "' '" + sql + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  test_support::TempDir temp_;  // first: goes last
  const fs::path dir_{temp_.path()};
  std::string file_;
};

TEST_F(WalIndexOfAFile, StampIsNewAfterEveryCommitByAnyoneAndOnlyThen) {
  Pool pool(file_);
  ASSERT_EQ(pool.Stamp(), std::nullopt) << "nothing mapped before the first connection";
  auto own = pool.Acquire();
  ASSERT_TRUE(own.has_value());
  ASSERT_TRUE((*own)->Exec("CREATE TABLE t(n)").has_value());
  Pool other(file_);  // another connection of this process, outside the pool
  auto theirs = other.Acquire();
  ASSERT_TRUE(theirs.has_value());

  std::vector<WalStamp> seen;
  auto stamp_now = [&]() {
    auto stamp = pool.Stamp();
    EXPECT_TRUE(stamp.has_value());
    return stamp.value_or(WalStamp{});
  };
  seen.push_back(stamp_now());
  ASSERT_TRUE((*own)->Exec("SELECT count(*) FROM t").has_value());
  ASSERT_TRUE((*theirs)->Exec("SELECT count(*) FROM t").has_value());
  EXPECT_EQ(stamp_now(), seen.back()) << "reads commit nothing";

  struct Step {
    const char* by;
    std::function<void()> commit;
  };
  const Step steps[] = {
      {"the pool's connection", [&] { ASSERT_TRUE((*own)->Exec("INSERT INTO t VALUES(1)")); }},
      {"another connection", [&] { ASSERT_TRUE((*theirs)->Exec("INSERT INTO t VALUES(2)")); }},
      {"another process", [&] { InAnotherProcess("INSERT INTO t VALUES(3)"); }},
      // A full checkpoint lets the next commit start the log again from its beginning: the
      // frame count falls back, the salts change.
      {"another process, after a checkpoint",
       [&] {
         InAnotherProcess("PRAGMA wal_checkpoint(TRUNCATE)");
         InAnotherProcess("INSERT INTO t VALUES(4)");
       }},
      {"another connection, after a checkpoint",
       [&] {
         ASSERT_TRUE((*theirs)->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
         ASSERT_TRUE((*theirs)->Exec("DELETE FROM t WHERE n = 1"));
       }},
  };
  for (const auto& step : steps) {
    ASSERT_NO_FATAL_FAILURE(step.commit()) << step.by;
    const WalStamp now = stamp_now();
    for (const auto& before : seen) EXPECT_NE(now, before) << step.by;
    seen.push_back(now);
    EXPECT_EQ(stamp_now(), now) << step.by;
  }
}

TEST_F(WalIndexOfAFile, NoStampWhereThereIsNoIndexToMap) {
  Pool memory(":memory:");
  ASSERT_TRUE(memory.Acquire().has_value());
  EXPECT_EQ(memory.Stamp(), std::nullopt);

  auto conn = Connection::Open(file_);
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE((*conn)->Exec("PRAGMA journal_mode=DELETE").has_value());
  ASSERT_TRUE((*conn)->Exec("CREATE TABLE t(n)").has_value());
  EXPECT_EQ(WalIndexView::Open(**conn), nullptr) << "a rollback journal";
}

}  // namespace
}  // namespace orv::platform::docstore::sqlite
