#pragma once
// Internal to platform/http: the event loop of one I/O thread, shared by the server and the
// connections accepted into it. A connection may be held past its server's end by what it
// handed out (an answer's completion, a websocket's handle); its socket belongs to the loop's
// services, so the loop stays until the last such connection has gone. Once the server has
// ended, what would reach the loop or the server from outside is refused: the connection is
// gone with its server.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/server/worker_pool.hpp"

namespace orv::platform::http::detail {

class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  boost::asio::io_context& Context() { return context_; }

  // Runs `use` (a short call into the loop or the server's workers, from any thread) unless
  // the server has ended; then `use` is not run and the answer is false.
  template <class Use>
  bool WhileServed(Use&& use) {
    Entered entered(entering_);
    if (ended_.load(std::memory_order_seq_cst)) return false;
    std::forward<Use>(use)();
    return true;
  }
  // Queues `step` on the loop, from any thread; false (nothing queued) once the server has
  // ended.
  template <class Step>
  bool Post(Step&& step) {
    return WhileServed([&] { boost::asio::post(context_, std::forward<Step>(step)); });
  }
  bool Ended() const { return ended_.load(std::memory_order_acquire); }

  // Hands `task` to `pool`'s workers, from any thread; false when the pool refuses it. From
  // the loop's own thread, a task that a worker inside another may take wakes nobody now: the
  // sleeping workers it still needs are woken once the handlers ready on the loop have run,
  // one call for all such tasks of a pool. The wake-up of a worker and its sleep after the
  // task are the hop's dearest part, and a worker that finishes meanwhile takes the task
  // without either.
  bool HandToWorkers(WorkerPool& pool, std::function<void()> task) {
    if (!context_.get_executor().running_in_this_thread()) return pool.TrySubmit(std::move(task));
    const auto submitted = pool.Submit(std::move(task), true);
    if (submitted == WorkerPool::Submitted::kAwaitsWake) WakeAfterTurn(pool);
    return submitted != WorkerPool::Submitted::kRefused;
  }

  // The server's end, once the loop's thread has stopped: calls from outside are refused from
  // now on, and those under way are waited for.
  void Refuse() {
    ended_.store(true, std::memory_order_seq_cst);
    while (entering_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  // Then, once what the server itself keeps on the loop has gone: every operation still
  // queued is destroyed unrun, and with it each connection that only it held.
  void DropPending() { context_.DropPending(); }

 private:
  class Entered {
   public:
    explicit Entered(std::atomic<int>& count) : count_(count) {
      count_.fetch_add(1, std::memory_order_seq_cst);
    }
    ~Entered() { count_.fetch_sub(1, std::memory_order_release); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    std::atomic<int>& count_;
  };

  // An io_context whose operations can be destroyed before the context itself: objects bound
  // to it (sockets, timers) may still go after that, as during the context's own destruction.
  class DroppableContext : public boost::asio::io_context {
   public:
    DroppableContext() : boost::asio::io_context(1) {}
    void DropPending() { shutdown(); }
  };

  // On the loop's thread.
  void WakeAfterTurn(WorkerPool& pool) {
    for (WorkerPool* listed : to_wake_) {
      if (listed == &pool) return;
    }
    to_wake_.push_back(&pool);
    if (to_wake_.size() > 1) return;  // the call is queued already
    // Queued from the loop's thread, it runs after the handlers that are ready now. A pool
    // outlives the running of the loops whose tasks it takes; dropped unrun, the wake-up is
    // not missed either: the pool's shutdown runs what it holds.
    boost::asio::post(context_, [this] {
      for (WorkerPool* pool : to_wake_) pool->WakeForQueued();
      to_wake_.clear();
    });
  }

  DroppableContext context_;
  std::vector<WorkerPool*> to_wake_;  // the loop thread's own
  std::atomic<bool> ended_{false};
  std::atomic<int> entering_{0};  // calls from outside under way
};

}  // namespace orv::platform::http::detail
