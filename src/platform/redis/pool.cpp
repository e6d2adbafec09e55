#include "platform/redis/pool.hpp"

#include "platform/redis/errors.hpp"

namespace orv::platform::redis {

Pool::Pool(ConnectParams params, PoolLimits limits) : params_(std::move(params)), limits_(limits) {}

Pool::~Pool() = default;

bool Pool::Reusable(Connection& conn) const {
  return Connection::Clock::now() - conn.last_used() < limits_.idle && conn.LooksAlive();
}

Result<Pool::Lease> Pool::Acquire() {
  const auto deadline = Connection::Clock::now() + limits_.wait;
  std::unique_lock lock(mu_);
  for (;;) {
    while (!idle_.empty()) {
      // Newest first: it is the one most likely still warm.
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      if (Reusable(*conn)) return Lease(this, std::move(conn), true);
      conn.reset();
      lock.lock();
      --open_;
    }
    if (open_ < limits_.max_open) {
      const auto next_dial = backoff_.NextDial();
      if (next_dial > Connection::Clock::now()) {
        // The last dial failed: wait for the next one's time (a connection given back
        // meanwhile is taken instead), or fail with that dial's error when it comes too late.
        if (next_dial > deadline && last_dial_error_) return std::unexpected(*last_dial_error_);
        freed_.wait_until(lock, next_dial);
        continue;
      }
      ++open_;
      lock.unlock();
      auto conn = Connection::Open(params_);
      lock.lock();
      if (conn) {
        backoff_.Succeeded();
        last_dial_error_.reset();
        return Lease(this, std::move(*conn), false);
      }
      backoff_.Failed(Connection::Clock::now());
      last_dial_error_ = conn.error();
      --open_;
      freed_.notify_one();
      return std::unexpected(conn.error());
    }
    if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_ >= limits_.max_open) {
      return Fail("redis " + params_.address + ": all " + std::to_string(limits_.max_open) +
                      " connections busy for " + std::to_string(limits_.wait.count()) + " ms",
                  ErrorKind::kExhausted);
    }
  }
}

void Pool::Return(std::unique_ptr<Connection> conn) {
  const bool keep = conn->healthy();
  if (!keep) conn.reset();  // close outside the lock
  std::lock_guard lock(mu_);
  if (keep) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
  }
  freed_.notify_one();
}

}  // namespace orv::platform::redis
