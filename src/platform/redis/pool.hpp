#pragma once
// A bounded set of connections to one address, shared by many threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/redis/connection.hpp"
#include "platform/redis/dial_backoff.hpp"

namespace orv::platform::redis {

struct PoolLimits {
  std::size_t max_open = 10;
  std::chrono::milliseconds wait{4000};           // for a free connection when all are busy
  std::chrono::milliseconds idle{5 * 60 * 1000};  // idle connections older than this are closed
};

class Pool {
 public:
  // A connection taken from the pool; it goes back on destruction unless it broke.
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> conn, bool reused)
        : pool_(pool), conn_(std::move(conn)), reused_(reused) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (conn_) pool_->Return(std::move(conn_));
    }
    Connection* operator->() const { return conn_.get(); }
    Connection& operator*() const { return *conn_; }
    // Taken from the idle ones rather than dialled for this lease: the server may have
    // closed it meanwhile (see Connection::LooksAlive).
    bool reused() const { return reused_; }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
    bool reused_;
  };

  Pool(ConnectParams params, PoolLimits limits);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result<Lease> Acquire();
  // A connection outside the pool's bookkeeping, for a subscription that owns it.
  Result<std::unique_ptr<Connection>> OpenDedicated() const { return Connection::Open(params_); }
  const std::string& address() const { return params_.address; }
  const ConnectParams& params() const { return params_; }

 private:
  void Return(std::unique_ptr<Connection> conn);
  bool Reusable(Connection& conn) const;

  const ConnectParams params_;
  const PoolLimits limits_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;  // idle plus leased
  // While the address refuses dials, they are spaced out rather than repeated at once.
  DialBackoff backoff_;
  std::optional<Error> last_dial_error_;
};

}  // namespace orv::platform::redis
