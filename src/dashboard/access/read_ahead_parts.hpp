#pragma once
// What the reads begun on a listener's I/O thread share (session_read_ahead.*,
// portal_read_ahead.*): the thread's own pipelined Redis connection to the session store and
// the reads kept from one request to the next.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "dashboard/access/sessions.hpp"
#include "platform/redis/pipelined_connection.hpp"

namespace orv::dashboard::access {

// One I/O thread's connection to the session store, made anew when the store's settings
// change; none while the store is no single Redis node over plain TCP.
class ReadAheadConnection {
 public:
  explicit ReadAheadConnection(boost::asio::io_context& io) : io_(io) {}

  platform::redis::PipelinedConnection* Get() {
    services::RedisConnection& store = UserSessions.Store();
    const std::uint64_t generation = store.Generation();
    if (generation != generation_) {
      generation_ = generation;
      if (connection_) connection_->Close();
      connection_.reset();
      if (auto params = store.PipelinedParams()) {
        connection_ = std::make_unique<platform::redis::PipelinedConnection>(io_, std::move(*params));
      }
    }
    return connection_.get();
  }
  // Changes whenever the connection is made anew (a key's prefix may have changed with it).
  std::uint64_t generation() const { return generation_; }

 private:
  boost::asio::io_context& io_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<platform::redis::PipelinedConnection> connection_;
};

// The reads of one I/O thread's requests. A read is used again once its request has let go of
// it (the request may end on a worker); requests end about in the order they began, so the
// read handed out longest ago is looked at first. Beyond the reads kept, more are made and
// dropped as before; what a kept read holds of its last request stays until the read's next
// use, a few dozen requests later.
template <class Read>
class ReadAheadPool {
 public:
  std::shared_ptr<Read> Free() {
    const std::size_t looked_at = std::min(reads_.size(), kMostLookedAt);
    for (std::size_t i = 0; i < looked_at; ++i) {
      const std::size_t at = (next_ + i) % reads_.size();
      if (reads_[at].use_count() == 1) {
        // What its last holder (perhaps a worker) did to it happened before this.
        std::atomic_thread_fence(std::memory_order_acquire);
        next_ = (at + 1) % reads_.size();
        return reads_[at];
      }
    }
    auto read = std::make_shared<Read>();
    if (reads_.size() < kMostKept) {
      // The newest, looked at last.
      reads_.insert(reads_.begin() + static_cast<std::ptrdiff_t>(next_), read);
      next_ = (next_ + 1) % reads_.size();
    }
    return read;
  }

 private:
  static constexpr std::size_t kMostLookedAt = 4;
  static constexpr std::size_t kMostKept = 64;
  std::vector<std::shared_ptr<Read>> reads_;
  std::size_t next_ = 0;
};

}  // namespace orv::dashboard::access
