#pragma once
// The load reports between the nodes of a tag group that feed the distributed rate limiter
// (ratelimit::DRL): every drl_notification_frequency seconds (2 when 0) a node counts its own
// report (its requests per second, ratelimit::GlobalRate) and publishes it on the cluster
// channel as a signed "NodeLoadReport" notification; the reports of the others arrive on the
// same channel and are handed to the limiter, which keeps those of its own group.
//
//   LoadReporter reporter(conf, node_id, ratelimit::NodeDRL(), cluster_store);   // runs until
//   destroyed
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/notify/notification.hpp"
#include "gatewaylib/ratelimit/drl.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::node {

inline constexpr std::string_view kNodeLoadReport = "NodeLoadReport";

// A node's report as its notification carries it.
struct LoadReport {
  std::string HostName;
  std::string ID;
  std::int64_t LoadPerSec = 0;
  std::string TagHash;
};
ORV_RECORD(LoadReport, (HostName, "hostname"), (ID, "id"), (LoadPerSec, "load_per_sec"),
           (TagHash, "tag_hash"));

// The group a node's tags make: the same for the same tags in any order.
std::string TagHash(std::vector<std::string> tags);

// Hands a notification of the cluster channel to the limiter when it is a load report signed
// with `secret`; the limiter's refusal otherwise (a report of another group, one before this
// node's own). Nullopt for anything that is no load report.
std::optional<Status> TakeLoadReport(const notify::Notification& notification, ratelimit::DRL& drl,
                                     std::string_view secret);

class LoadReporter {
 public:
  // Starts reporting and listening; this node's id in the limiter is node_id + "|" + host.
  LoadReporter(const config::Config& conf, std::string node_id, std::shared_ptr<ratelimit::DRL> drl,
               std::shared_ptr<storage::RedisCluster> cluster);
  ~LoadReporter();
  LoadReporter(const LoadReporter&) = delete;
  LoadReporter& operator=(const LoadReporter&) = delete;

 private:
  void Report(std::stop_token stop, std::chrono::milliseconds period);
  void Listen(std::stop_token stop);

  std::shared_ptr<ratelimit::DRL> drl_;
  std::shared_ptr<storage::RedisCluster> cluster_;
  std::string channel_;
  std::string secret_;
  LoadReport own_;
  std::jthread reporting_;
  std::jthread listening_;
};

}  // namespace orv::gatewaylib::node
