#include "platform/http/server/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <vector>

namespace orv::platform::http {
namespace {

using namespace std::chrono_literals;

// Each submitter waits for its task to have run before it submits the next, so the workers
// are asleep at every submission: a wake-up the pool missed leaves a task waiting for good.
TEST(WorkerPool, EveryTaskRunsOnceWhenSubmittedOneAtATimeFromSeveralThreads) {
  for (const std::size_t workers : {1u, 3u}) {
    constexpr int kSubmitters = 4;
    constexpr int kTasks = 2000;
    std::vector<std::atomic<int>> runs(kSubmitters * kTasks);
    WorkerPool pool(workers, 16);  // gone first: a late task still finds `runs`
    std::vector<std::thread> submitters;
    std::atomic<int> stuck{0};
    for (int t = 0; t < kSubmitters; ++t) {
      submitters.emplace_back([&, t] {
        for (int i = 0; i < kTasks; ++i) {
          auto ran = std::make_shared<std::promise<void>>();
          auto done = ran->get_future();
          const int slot = t * kTasks + i;
          while (!pool.TrySubmit([&runs, ran, slot] {
            ++runs[slot];
            ran->set_value();
          })) {
            std::this_thread::yield();  // the queue is full for a moment
          }
          if (done.wait_for(10s) != std::future_status::ready) {
            ++stuck;
            return;
          }
        }
      });
    }
    for (auto& s : submitters) s.join();
    ASSERT_EQ(stuck, 0) << workers << " workers";
    for (const auto& r : runs) ASSERT_EQ(r, 1);
  }
}

TEST(WorkerPool, AFullQueueRefusesAndShutdownRunsWhatIsQueued) {
  WorkerPool pool(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(pool.TrySubmit([&] {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  std::atomic<int> ran{0};
  EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
  EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
  EXPECT_FALSE(pool.TrySubmit([&] { ++ran; }));
  // The shutdown waits for the running task and then runs the queued ones.
  std::thread stopper([&] { pool.Shutdown(); });
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(pool.TrySubmit([&] { ++ran; }));
}

// Workers start with the tasks that need them, and never beyond the limit.
TEST(WorkerPool, StartsAWorkerForEachTaskThatFindsEveryWorkerBusyUpToTheLimit) {
  WorkerPool pool(3, 16);
  EXPECT_EQ(pool.Threads(), 0u);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  auto blocking = [&] {
    ++started;
    released.wait();
    ++finished;
  };
  ASSERT_TRUE(pool.TrySubmit(blocking));
  EXPECT_EQ(pool.Threads(), 1u);
  ASSERT_TRUE(pool.TrySubmit(blocking));
  EXPECT_EQ(pool.Threads(), 2u);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.TrySubmit(blocking));
  EXPECT_EQ(pool.Threads(), 3u);
  // Three run at once (the limit), the other three wait in the queue.
  for (int i = 0; i < 2000 && started < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started.load(), 3);
  release.set_value();
  pool.Shutdown();
  EXPECT_EQ(finished.load(), 6);
  EXPECT_EQ(pool.Threads(), 3u);
}

// A task goes to the worker that fell asleep last: under a steady load the same few workers
// run, the others stay asleep.
TEST(WorkerPool, TheWorkerThatFellAsleepLastTakesTheNextTask) {
  WorkerPool pool(3, 16);
  std::vector<std::promise<void>> releases(3);
  std::vector<std::thread::id> ids(3);
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i) {
    std::shared_future<void> released = releases[i].get_future().share();
    ASSERT_TRUE(pool.TrySubmit([&, i, released] {
      ids[i] = std::this_thread::get_id();
      ++started;
      released.wait();
    }));
  }
  for (int i = 0; i < 2000 && started < 3; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(started.load(), 3);
  // They fall asleep in the order 0, 1, 2.
  for (std::size_t i = 0; i < 3; ++i) {
    releases[i].set_value();
    for (int wait = 0; wait < 2000 && pool.Idle() <= i; ++wait) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(pool.Idle(), i + 1);
  }
  for (int task = 0; task < 20; ++task) {
    std::promise<std::thread::id> ran;
    auto on = ran.get_future();
    ASSERT_TRUE(pool.TrySubmit([&ran] { ran.set_value(std::this_thread::get_id()); }));
    ASSERT_EQ(on.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(on.get(), ids[2]) << task;
    // Back asleep before the next one, first on the list again.
    for (int wait = 0; wait < 2000 && pool.Idle() < 3; ++wait) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(pool.Idle(), 3u);
  }
}

}  // namespace
}  // namespace orv::platform::http

namespace orv::platform::http {
namespace {

// A task queued with its wake-up deferred while a worker is inside another: that worker takes
// it on finishing, and no sleeping worker is woken for it, also when WakeForQueued comes
// after. Without a worker inside a task, the wake-up is not deferred.
TEST(WorkerPool, ADeferredWakeLeavesTheTaskToTheWorkerThatFinishesFirst) {
  WorkerPool pool(2, 16);
  // Two workers started: one blocked inside a task, the other asleep.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> busy_id;
  ASSERT_TRUE(pool.TrySubmit([&] {
    busy_id.set_value(std::this_thread::get_id());
    released.wait();
  }));
  const std::thread::id busy = busy_id.get_future().get();
  std::promise<void> second_ran;
  ASSERT_TRUE(pool.TrySubmit([&] { second_ran.set_value(); }));
  second_ran.get_future().wait();
  for (int wait = 0; wait < 2000 && pool.Idle() < 1; ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pool.Threads(), 2u);
  ASSERT_EQ(pool.Idle(), 1u);

  std::promise<std::thread::id> ran_on;
  EXPECT_EQ(pool.Submit([&] { ran_on.set_value(std::this_thread::get_id()); }, true),
            WorkerPool::Submitted::kAwaitsWake);
  auto on = ran_on.get_future();
  EXPECT_EQ(on.wait_for(50ms), std::future_status::timeout);  // nobody was woken for it
  EXPECT_EQ(pool.Idle(), 1u);
  release.set_value();
  ASSERT_EQ(on.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(on.get(), busy);
  pool.WakeForQueued();  // nothing is left to wake for
  for (int wait = 0; wait < 2000 && pool.Idle() < 2; ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pool.Idle(), 2u);

  // Both asleep: the deferring submission wakes one at once.
  std::promise<void> alone;
  EXPECT_EQ(pool.Submit([&] { alone.set_value(); }, true), WorkerPool::Submitted::kTaken);
  EXPECT_EQ(alone.get_future().wait_for(10s), std::future_status::ready);
}

// Tasks queued while every worker is inside one: WakeForQueued wakes one sleeper per task
// that no worker is on its way to, never more, and every task runs once.
TEST(WorkerPool, WakeForQueuedWakesOneSleeperPerTaskWaiting) {
  constexpr int kWorkers = 4;
  WorkerPool pool(kWorkers, 64);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // All four start (none finishes before the last has begun); three then sleep again.
  std::latch all_in(kWorkers);
  ASSERT_TRUE(pool.TrySubmit([&] {
    all_in.count_down();
    released.wait();
  }));
  for (int i = 1; i < kWorkers; ++i) {
    ASSERT_TRUE(pool.TrySubmit([&] { all_in.arrive_and_wait(); }));
  }
  for (int wait = 0; wait < 2000 && pool.Idle() < 3; ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pool.Threads(), static_cast<size_t>(kWorkers));
  ASSERT_EQ(pool.Idle(), 3u);

  for (const int queued : {2, 5}) {
    std::promise<void> hold;
    std::shared_future<void> held = hold.get_future().share();
    std::atomic<int> ran{0};
    for (int i = 0; i < queued; ++i) {
      EXPECT_EQ(pool.Submit([&ran, held] {
        held.wait();
        ++ran;
      }, true), WorkerPool::Submitted::kAwaitsWake) << queued;
    }
    EXPECT_EQ(pool.Idle(), 3u) << queued;
    pool.WakeForQueued();
    EXPECT_EQ(pool.Idle(), 3u - std::min(3u, static_cast<unsigned>(queued))) << queued;
    pool.WakeForQueued();  // each woken worker is counted as on its way
    EXPECT_EQ(pool.Idle(), 3u - std::min(3u, static_cast<unsigned>(queued))) << queued;
    hold.set_value();
    for (int wait = 0; wait < 2000 && (ran < queued || pool.Idle() < 3); ++wait) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran.load(), queued);
    ASSERT_EQ(pool.Idle(), 3u) << queued;
  }
  release.set_value();
  pool.Shutdown();  // the first task, which reads `released`, has ended
}

}  // namespace
}  // namespace orv::platform::http
