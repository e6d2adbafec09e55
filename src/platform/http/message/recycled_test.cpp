#include "platform/http/message/recycled.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace orv::platform::http {
namespace {

struct Counted {
  explicit Counted(int& alive) : alive(alive) { ++alive; }
  ~Counted() { --alive; }
  int& alive;
  std::array<char, 300> room{};
};

struct Larger {
  std::array<char, 900> room{};
};

// Each test runs on a thread of its own: the blocks it sees kept are its own.
template <class Body>
void OnItsOwnThread(Body body) {
  std::thread(body).join();
}

class RecycledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!detail::kRecyclesBlocks) GTEST_SKIP() << "blocks go to the heap under AddressSanitizer";
  }
};

TEST_F(RecycledTest, ABlockLetGoIsTheNextOneOfItsSizeMadeOnTheThread) {
  OnItsOwnThread([] {
    int alive = 0;
    auto first = MakeRecycled<Counted>(alive);
    auto second = MakeRecycled<Counted>(alive);
    EXPECT_EQ(alive, 2);
    const void* first_at = first.get();
    const void* second_at = second.get();
    first.reset();
    second.reset();
    EXPECT_EQ(alive, 0);  // destroyed when let go
    EXPECT_EQ(detail::RecycledBlocksKept(), 2u);
    // Another size takes none of them; the same size takes the block let go last first.
    auto other = MakeRecycled<Larger>();
    EXPECT_NE(static_cast<const void*>(other.get()), first_at);
    EXPECT_NE(static_cast<const void*>(other.get()), second_at);
    EXPECT_EQ(static_cast<const void*>(MakeRecycled<Counted>(alive).get()), second_at);
    auto again = MakeRecycled<Counted>(alive);
    EXPECT_EQ(static_cast<const void*>(again.get()), second_at);
    auto next = MakeRecycled<Counted>(alive);
    EXPECT_EQ(static_cast<const void*>(next.get()), first_at);
    EXPECT_EQ(alive, 2);
  });
}

TEST_F(RecycledTest, ABlockStaysTakenWhileAWeakReferenceRemains) {
  OnItsOwnThread([] {
    int alive = 0;
    auto object = MakeRecycled<Counted>(alive);
    const void* at = object.get();
    std::weak_ptr<Counted> watcher = object;
    object.reset();
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(watcher.expired());
    // The block holds the counts the weak reference reads: it is not given out meanwhile.
    auto meanwhile = MakeRecycled<Counted>(alive);
    EXPECT_NE(static_cast<const void*>(meanwhile.get()), at);
    const void* meanwhile_at = meanwhile.get();
    watcher.reset();  // now the block goes back
    meanwhile.reset();
    auto first = MakeRecycled<Counted>(alive);
    auto second = MakeRecycled<Counted>(alive);
    EXPECT_EQ(static_cast<const void*>(first.get()), meanwhile_at);
    EXPECT_EQ(static_cast<const void*>(second.get()), at);
  });
}

TEST_F(RecycledTest, AThreadThatOnlyLetsGoKeepsNothingAndTheMakerGetsNothingBack) {
  OnItsOwnThread([] {
    int alive = 0;
    std::vector<std::shared_ptr<Counted>> made;
    for (int i = 0; i < 8; ++i) made.push_back(MakeRecycled<Counted>(alive));
    std::size_t kept_there = 1;
    std::thread([&] {
      made.clear();  // let go on a thread that makes none
      kept_there = detail::RecycledBlocksKept();
    }).join();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(kept_there, 0u);
    EXPECT_EQ(detail::RecycledBlocksKept(), 0u);
  });
}

TEST_F(RecycledTest, KeepingIsBounded) {
  OnItsOwnThread([] {
    int alive = 0;
    std::vector<std::shared_ptr<Counted>> made;
    for (int i = 0; i < 2000; ++i) made.push_back(MakeRecycled<Counted>(alive));
    made.clear();
    EXPECT_GT(detail::RecycledBlocksKept(), 0u);
    EXPECT_LT(detail::RecycledBlocksKept(), 2000u);
  });
}

}  // namespace
}  // namespace orv::platform::http
