#include "platform/http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

}  // namespace
}  // namespace orv::platform::http
