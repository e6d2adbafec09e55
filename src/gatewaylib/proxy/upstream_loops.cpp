/*
 * Keeps two io_contexts running on threads of their own and deals their clients out in turn. The
 * first call builds them; later calls only advance a counter.
 */
#include "gatewaylib/proxy/upstream_loops.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace orv::gatewaylib::proxy {
namespace {

class UpstreamLoops {
 public:
  static UpstreamLoops& Get() {
    static UpstreamLoops* loops = new UpstreamLoops(2);  // lives for the process
    return *loops;
  }
  platform::http::UpstreamClient& Pick() {
    return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->client;
  }

 private:
  struct Loop {
    boost::asio::io_context io;
    // Without this guard run() would return as soon as the loop had no work, ending the thread.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        io.get_executor()};
    std::unique_ptr<platform::http::UpstreamClient> client;
    std::thread thread;
  };
  explicit UpstreamLoops(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // Held by pointer so that its address stays put as the vector grows: the client and the
      // detached thread both refer to its io.
      auto loop = std::make_unique<Loop>();
      loop->client = std::make_unique<platform::http::UpstreamClient>(loop->io);
      loop->thread = std::thread([io = &loop->io] { io->run(); });
      loop->thread.detach();
      loops_.push_back(std::move(loop));
    }
  }
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace

platform::http::UpstreamClient& UpstreamLoopClient() { return UpstreamLoops::Get().Pick(); }

}  // namespace orv::gatewaylib::proxy
