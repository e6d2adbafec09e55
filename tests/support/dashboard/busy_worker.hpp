#pragma once
// Where a request was answered: a handler that takes the only worker and holds it until
// released, and handlers that note the thread they ran on. Tests of answers written on the
// listener's I/O thread keep the worker busy and look at which thread answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"
#include "tests/support/dashboard/read_ahead_listener.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::dashboard::access::testing {

class BusyWorker {
 public:
  // The handler `name` of the route GET `target` takes the worker and holds it until Release.
  void Install(web::Registry& registry, std::string_view name, std::string target) {
    target_ = std::move(target);
    registry.AddHandler<web::APIContext>(name, [this](web::APIContext& ctx) {
      worker_ = std::this_thread::get_id();
      busy_ = true;
      released_.wait();
      ctx.HandleExtendedOK("OK", std::string("busy"));
    });
  }

  // Sends the holding request with the access key `key` and waits until a worker has it.
  void Occupy(platform::http::testing::RawSocket& socket, const std::string& key) {
    socket.Send("GET " + target_ + " HTTP/1.1\r\nHost: t\r\nAuthorization: " + key + "\r\n\r\n");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!busy_ && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(busy_) << socket.ReadResponse(std::chrono::seconds(1));
  }

  void Release() { release_.set_value(); }

  // The worker's thread, once it is busy.
  std::thread::id worker() const { return worker_; }

 private:
  std::string target_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> busy_ = false;
  std::thread::id worker_;
};

// Notes the thread of every call of a registered handler.
class HandlerThreads {
 public:
  void Watch(web::Registry& registry, std::string_view name) {
    const web::HandlerOf<web::APIContext>* found = registry.FindHandler<web::APIContext>(name);
    ASSERT_NE(found, nullptr) << name;
    registry.AddHandler<web::APIContext>(
        name, [this, handler = *found](web::APIContext& ctx) {
          {
            std::lock_guard lock(mu_);
            threads_.push_back(std::this_thread::get_id());
          }
          handler(ctx);
        });
  }

  // The threads noted, in order, forgotten once told.
  std::vector<std::thread::id> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(threads_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::thread::id> threads_;
};

// Asks GET `target` with `key` once (a worker answers it, the handler watched by `threads`),
// then holds the only worker through `holder` and asks again: the kept answer comes back the
// same, written by another thread. `first` is the first answer.
inline void AskAgainWhileTheWorkerIsHeld(int port, const std::string& target,
                                         const std::string& key, BusyWorker& busy,
                                         HandlerThreads& threads,
                                         platform::http::testing::RawSocket& holder,
                                         std::string& first) {
  first = Steady(Ask(port, "GET", target, key));
  ASSERT_EQ(platform::http::testing::StatusOf(first), 200) << first;
  ASSERT_EQ(threads.Take().size(), 1u);

  busy.Occupy(holder, key);
  EXPECT_EQ(Steady(Ask(port, "GET", target, key)), first);
  const std::vector<std::thread::id> kept = threads.Take();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0], busy.worker());
}

}  // namespace orv::dashboard::access::testing
