/*
 * Shares this node's request rate with its peers over a Redis channel and feeds their rates to the
 * distributed rate limiter. The reporting thread samples the rate, hands it to the limiter and
 * then publishes it signed. The listening thread passes what it receives through TakeLoadReport,
 * which checks command and signature before it decodes. The threads meet only in the limiter and
 * the cluster store; own_ belongs to the reporting thread once that runs. Without a node secret
 * there is no listening thread and nothing is published.
 */
#include "gatewaylib/node/load_reports.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "gatewaylib/notify/redis_notifier.hpp"
#include "gatewaylib/ratelimit/request_rate.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_direct.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"
#include "platform/redis/client.hpp"

namespace orv::gatewaylib::node {
namespace {

log::Entry DrlLog() { return log::Get().WithField("prefix", "drl"); }

std::string ThisHost(const config::Config& conf) {
  if (!conf.HostName.empty()) return conf.HostName;
  // Zeroed and filled to one byte less than its size, so the name stays terminated even when
  // gethostname cuts it short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

ratelimit::Server ServerOf(const LoadReport& report) {
  return {.HostName = report.HostName,
          .ID = report.ID,
          .LoadPerSec = report.LoadPerSec,
          .TagHash = report.TagHash};
}

}  // namespace

std::string TagHash(std::vector<std::string> tags) {
  std::sort(tags.begin(), tags.end());
  std::string joined;
  // The newline keeps tag borders in the hashed text: x and y give "x\ny\n", while xy gives
  // "xy\n". Repeated tags count, so a, a is another group than a.
  for (const auto& tag : tags) joined += tag + "\n";
  return secure::Sha256Hex(joined);
}

std::optional<Status> TakeLoadReport(const notify::Notification& notification, ratelimit::DRL& drl,
                                     std::string_view secret) {
  // Tested before the signature, so that other notifications on the channel are passed over and
  // not reported as badly signed.
  if (notification.Command != kNodeLoadReport) return std::nullopt;
  if (!notify::VerifySignature(notification, secret)) {
    return Fail("Load report with a bad signature, ignoring.", ErrorKind::kPermissionDenied);
  }
  LoadReport report;
  if (auto read = record::FromJson(notification.Payload, report); !read) return read;
  return drl.AddOrUpdateServer(ServerOf(report));
}

LoadReporter::LoadReporter(const config::Config& conf, std::string node_id,
                           std::shared_ptr<ratelimit::DRL> drl,
                           std::shared_ptr<storage::RedisCluster> cluster)
    : drl_(std::move(drl)),
      cluster_(std::move(cluster)),
      channel_(notify::kClusterChannel),
      secret_(conf.NodeSecret) {
  own_.HostName = ThisHost(conf);
  own_.ID = std::move(node_id);
  own_.TagHash = TagHash(conf.DBAppConfOptions.Tags);
  // Set before the threads start, so the limiter knows which report is this node's own: id n1 on
  // host here gives n1|here.
  drl_->SetThisServerID(own_.ID + "|" + own_.HostName);
  auto period = std::chrono::milliseconds(
      1000 * (conf.DRLNotificationFrequency > 0 ? conf.DRLNotificationFrequency : 2));
  if (secret_.empty()) {
    DrlLog().Warning("No node_secret: this node's load reports are not sent, it counts alone");
  }
  // Started last, since the threads read the members set above without a lock.
  reporting_ = std::jthread([this, period](std::stop_token stop) { Report(stop, period); });
  if (!secret_.empty()) listening_ = std::jthread([this](std::stop_token stop) { Listen(stop); });
}

// Both are asked to stop before either is joined, so they wind down together. The joins come with
// the members' destruction, while the limiter and the store, declared earlier, still exist.
LoadReporter::~LoadReporter() {
  listening_.request_stop();
  reporting_.request_stop();
}

void LoadReporter::Report(std::stop_token stop, std::chrono::milliseconds period) {
  ratelimit::LoadSampler sampler(ratelimit::GlobalRate());
  auto last = std::chrono::steady_clock::now();
  // Guards no data: the condition variable needs a lock, and serves only as a sleep that a stop
  // can cut short.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    auto now = std::chrono::steady_clock::now();
    // Uses the time really elapsed, not the nominal period, as a wait can run long.
    own_.LoadPerSec = sampler.PerSecond(std::chrono::duration<double>(now - last).count());
    last = now;
    // The own report first: the limiter takes the others' only once it has it.
    if (auto taken = drl_->AddOrUpdateServer(ServerOf(own_)); !taken) {
      DrlLog().WithError(taken.error().message).Error("Could not record this node's load");
    }
    if (!secret_.empty() && cluster_) {
      notify::Notification notification{.Command = std::string(kNodeLoadReport),
                                        .Payload = record::ToJson(own_)};
      // Peers refuse an unsigned report, so one that cannot be signed is not sent. A failed
      // publish is dropped too: the next period brings a fresher report.
      if (notification.Sign(secret_)) {
        (void)cluster_->Publish(channel_, record::ToJson(notification));
      }
    }
    wake.wait_for(lock, stop, period, [] { return false; });
  }
}

void LoadReporter::Listen(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    (void)cluster_->StartPubSubHandler(
        channel_,
        [this](const platform::redis::Message& message) {
          if (message.kind != platform::redis::Message::Kind::Message) return;
          notify::Notification notification;
          if (!record::FromJsonDirectFirst(message.payload, notification)) return;
          // Nullopt is some other notification and passes silently. Redis delivers to every
          // subscriber, so this node's own reports come back through here as well.
          auto taken = TakeLoadReport(notification, *drl_, secret_);
          if (taken && !*taken) DrlLog().Debug(taken->error().message);
        },
        stop);
    // Subscribed again after a pause when the subscription ended (Redis away).
    std::unique_lock lock(mu);
    // Without this pause, a subscription that fails at once would turn the loop into a busy one.
    wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
  }
}

}  // namespace orv::gatewaylib::node
