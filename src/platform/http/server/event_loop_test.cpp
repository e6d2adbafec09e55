#include "platform/http/server/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace orv::platform::http::detail {
namespace {

using namespace std::chrono_literals;

// A pool with one worker blocked inside a task and `sleepers` more asleep.
struct BusyPool {
  explicit BusyPool(std::size_t sleepers) : pool(sleepers + 1, 16) {
    std::latch all_in(static_cast<std::ptrdiff_t>(sleepers + 1));
    EXPECT_TRUE(pool.TrySubmit([this, &all_in] {
      all_in.count_down();
      released.wait();
    }));
    for (std::size_t i = 0; i < sleepers; ++i) {
      EXPECT_TRUE(pool.TrySubmit([&all_in] { all_in.arrive_and_wait(); }));
    }
    all_in.wait();
    for (int wait = 0; wait < 2000 && pool.Idle() < sleepers; ++wait) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pool.Idle(), sleepers);
  }
  ~BusyPool() {
    release.set_value();
    pool.Shutdown();
  }
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WorkerPool pool;
};

// Tasks handed over on the loop's thread while a worker is blocked inside a task: the loop
// wakes sleepers for them once its ready handlers have run, for every pool it handed tasks
// to in that turn, so none waits for the blocked worker; before that turn ends, none has
// woken a sleeper.
TEST(EventLoop, TasksHandedOverOnTheLoopGetSleepersOnceTheTurnEnds) {
  BusyPool first(2);
  BusyPool second(1);
  EventLoop loop;
  std::atomic<int> ran{0};
  std::promise<std::size_t> sleepers_in_turn;
  boost::asio::post(loop.Context(), [&] {
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(loop.HandToWorkers(first.pool, [&ran] { ++ran; }));
    EXPECT_TRUE(loop.HandToWorkers(second.pool, [&ran] { ++ran; }));
  });
  boost::asio::post(loop.Context(), [&] {
    sleepers_in_turn.set_value(first.pool.Idle() + second.pool.Idle());
  });
  auto work = boost::asio::make_work_guard(loop.Context());
  std::thread io([&] { loop.Context().run(); });
  auto in_turn = sleepers_in_turn.get_future();
  EXPECT_EQ(in_turn.get(), 3u);
  for (int wait = 0; wait < 10000 && ran < 3; ++wait) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), 3);
  work.reset();
  io.join();
}

// From another thread than the loop's, a task is handed over with its wake-up at once.
TEST(EventLoop, ATaskHandedOverFromElsewhereWakesASleeperAtOnce) {
  BusyPool busy(1);
  EventLoop loop;  // not running: nothing on it would ever wake a sleeper
  std::promise<void> ran;
  EXPECT_TRUE(loop.HandToWorkers(busy.pool, [&ran] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace orv::platform::http::detail
