#pragma once
// Internal to platform/http: the time limits of the connections of one I/O thread. A connection
// sets a deadline for each step it takes (waiting for a request, reading it, writing the
// answer): a time, not a timer, so that a request costs no timer operations. One timer of the
// thread looks at every deadline four times a second and ends the overdue steps, so a limit is
// kept to within a quarter second. Only the thread that runs the context may use it (a
// connection's own deadline excepted).
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <vector>

namespace orv::platform::http::detail {

class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kCheckEvery{250};

  // What a deadline ends: a connection.
  class Watched {
   public:
    virtual ~Watched() = default;
    // A worker that has answered a request may set the next step's deadline while the
    // thread checks them: the deadline is atomic.
    void ExpireAfter(Clock::duration limit) {
      due_.store(Clock::now() + limit, std::memory_order_relaxed);
    }
    void ExpireAt(Clock::time_point due) { due_.store(due, std::memory_order_relaxed); }
    void NoDeadline() { due_.store(Clock::time_point::max(), std::memory_order_relaxed); }

   private:
    friend class Deadlines;
    // Called on the thread once the deadline has passed; it is cleared first.
    virtual void Expire() = 0;
    std::atomic<Clock::time_point> due_{Clock::time_point::max()};
  };

  explicit Deadlines(boost::asio::io_context& context) : timer_(context.get_executor()) {}
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // Starts the checks; call once, on the thread or before it runs.
  void Start();
  // Watches a connection for as long as it lives.
  void Watch(std::weak_ptr<Watched> watched) { watched_.push_back(std::move(watched)); }
  // Ends every overdue step and forgets connections that have gone.
  void CheckNow();
  // Ends every connection still watched, overdue or not: the server's end, once the thread
  // has stopped (a connection held elsewhere would outlive it otherwise).
  void EndAll();

 private:
  void Arm();

  boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>,
                                    boost::asio::io_context::executor_type>
      timer_;
  std::vector<std::weak_ptr<Watched>> watched_;
};

}  // namespace orv::platform::http::detail
