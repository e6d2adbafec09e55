#include "gatewaylib/middleware/ratelimit/throttle_wait.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace orv::gatewaylib::middleware::ratelimit {
namespace {

// The waits under way, of the node and by key.
class ThrottleRoom {
 public:
  static ThrottleRoom& Node() {
    static ThrottleRoom* room = new ThrottleRoom();  // lives for the process
    return *room;
  }

  bool Take(const std::string& key) {
    std::lock_guard lock(mu_);
    if (total_ >= kMaxThrottleWaitsPerNode) return false;
    std::size_t& of_key = by_key_[key];
    if (of_key >= kMaxThrottleWaitsPerKey) return false;
    ++of_key;
    ++total_;
    return true;
  }

  void Give(const std::string& key) {
    std::lock_guard lock(mu_);
    --total_;
    auto found = by_key_.find(key);
    if (found != by_key_.end() && --found->second == 0) by_key_.erase(found);
  }

  std::size_t Now() const {
    std::lock_guard lock(mu_);
    return total_;
  }
  std::size_t Now(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto found = by_key_.find(key);
    return found == by_key_.end() ? 0 : found->second;
  }

 private:
  mutable std::mutex mu_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> by_key_;
};

// One wait's share of the room, given back when the wait ends, however it ends (the timer
// run, or dropped with its loop).
class ThrottleSlot {
 public:
  explicit ThrottleSlot(std::string key) : key_(std::move(key)) {}
  ThrottleSlot(const ThrottleSlot&) = delete;
  ThrottleSlot& operator=(const ThrottleSlot&) = delete;
  ~ThrottleSlot() { ThrottleRoom::Node().Give(key_); }

 private:
  std::string key_;
};

}  // namespace

bool WaitThenRetry(Exchange& x, const std::string& key, double seconds,
                   std::function<void(ChainHold& hold)> after) {
  auto hold = ChainHold::PrepareOnLoop(x);
  if (!hold) return false;
  if (!ThrottleRoom::Node().Take(key)) return false;
  auto slot = std::make_shared<ThrottleSlot>(key);
  auto timer = std::make_shared<boost::asio::steady_timer>(*x.request.io_context);
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds > 0 ? seconds : 0)));
  hold->Take(x);
  timer->async_wait([timer, hold, slot = std::move(slot),
                     after = std::move(after)](const boost::system::error_code&) mutable {
    slot.reset();  // the room is free again before the request goes on
    after(*hold);
  });
  return true;
}

std::size_t ThrottleWaitsNow() { return ThrottleRoom::Node().Now(); }
std::size_t ThrottleWaitsNow(const std::string& key) { return ThrottleRoom::Node().Now(key); }

}  // namespace orv::gatewaylib::middleware::ratelimit
