#pragma once
// The distributed rate limiter: each node keeps the live nodes of its tag group, fed by their
// load reports, and derives from their number the token value a request costs in its local
// leaky buckets (100 x the live nodes), so that a bucket of 100 x rate tokens lets about
// rate / n requests per period through on each of n nodes without asking Redis.
//
//   DRL drl;                                   // reports live 4 s
//   drl.SetThisServerID("id|host");
//   drl.AddOrUpdateServer({.HostName = "host", .ID = "id", .TagHash = tags});   // own first
//   drl.CurrentTokenValue();                   // 100 x live nodes
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "gatewaylib/ratelimit/ttl_cache.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::ratelimit {

inline constexpr std::string_view kDRLNoCurrentHost =
    "DRL has no information on current host, waiting...";
inline constexpr std::string_view kDRLOtherTagGroup =
    "Node notification from different tag group, ignoring.";
inline constexpr std::string_view kDRLServerMissing = "Apparently this server does not exist!";

// One node's report.
struct Server {
  std::string HostName;
  std::string ID;
  std::int64_t LoadPerSec = 0;
  double Percentage = 0;  // this node's share: 1 / live nodes
  std::string TagHash;    // only nodes of the same group count

  std::string UniqueID() const { return ID + "|" + HostName; }
};

// value x 10^places rounded up when its fraction is at least `round_on`, down otherwise.
double Round(double value, double round_on, int places);

class DRL {
 public:
  static constexpr std::int64_t kRequestTokenValue = 100;

  explicit DRL(CacheClock::duration server_ttl = std::chrono::seconds(4),
               std::chrono::milliseconds index_sweep = std::chrono::seconds(5));
  ~DRL();
  DRL(const DRL&) = delete;
  DRL& operator=(const DRL&) = delete;

  // This node's unique id (ID + "|" + HostName), set before reports arrive.
  void SetThisServerID(std::string id);

  // Records a report and recomputes the token value. A peer's report is refused until this
  // node's own is in, and when its tag group differs.
  Status AddOrUpdateServer(const Server& server);

  std::int64_t CurrentTokenValue() const { return token_value_.load(std::memory_order_relaxed); }
  void SetCurrentTokenValue(std::int64_t value) {
    token_value_.store(value, std::memory_order_relaxed);
  }
  std::int64_t RequestTokenValue() const { return kRequestTokenValue; }
  // Live nodes held (the expired ones until the cache's next sweep).
  std::size_t ServerCount() const { return servers_.Count(); }
  std::int64_t CurrentTotal() const;
  // "[Active Nodes]: ... [Token Bucket Value]: ... [Current Load p/s]: ... [Current Load]: ...",
  // or "Error: server doesn't exist!" before this node's own report.
  std::string Report();

 private:
  void SweepIndex(std::stop_token stop, std::chrono::milliseconds period);

  TtlCache<Server> servers_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::map<std::string, Server> index_;
  std::string this_server_id_;
  std::int64_t current_total_ = 0;
  std::atomic<std::int64_t> token_value_{0};
  std::jthread index_sweeper_;
};

}  // namespace orv::gatewaylib::ratelimit
