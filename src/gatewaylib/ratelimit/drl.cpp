#include "gatewaylib/ratelimit/drl.hpp"

#include <fmt/format.h>

#include <cmath>

namespace orv::gatewaylib::ratelimit {

double Round(double value, double round_on, int places) {
  double pow = std::pow(10.0, places);
  double digit = pow * value;
  double integral = 0;
  double fraction = std::modf(digit, &integral);
  return (fraction >= round_on ? std::ceil(digit) : std::floor(digit)) / pow;
}

DRL::DRL(CacheClock::duration server_ttl, std::chrono::milliseconds index_sweep)
    : servers_(server_ttl),
      index_sweeper_([this, index_sweep](std::stop_token stop) { SweepIndex(stop, index_sweep); }) {
}

DRL::~DRL() {
  index_sweeper_.request_stop();
  wake_.notify_all();
}

void DRL::SetThisServerID(std::string id) {
  std::lock_guard lock(mu_);
  this_server_id_ = std::move(id);
}

Status DRL::AddOrUpdateServer(const Server& server) {
  std::lock_guard lock(mu_);
  if (server.UniqueID() != this_server_id_) {
    auto self = servers_.GetNoExtend(this_server_id_);
    if (!self) return Fail(std::string(kDRLNoCurrentHost), ErrorKind::kFailedPrecondition);
    if (self->TagHash != server.TagHash) {
      return Fail(std::string(kDRLOtherTagGroup), ErrorKind::kInvalidArgument);
    }
  }
  index_[server.UniqueID()] = server;
  servers_.Set(server.UniqueID(), server);

  std::int64_t total = 0;
  for (const auto& [id, entry] : index_) {
    if (servers_.GetNoExtend(id)) total += entry.LoadPerSec;
  }
  current_total_ = total;
  double share = 1.0 / static_cast<double>(servers_.Count());
  for (auto& [id, entry] : index_) {
    if (servers_.GetNoExtend(id)) entry.Percentage = share;
  }

  if (!servers_.Get(this_server_id_)) {
    return Fail(std::string(kDRLServerMissing), ErrorKind::kNotFound);
  }
  const Server& self = index_[this_server_id_];
  double token = static_cast<double>(kRequestTokenValue);
  if (self.Percentage > 0) token /= self.Percentage;
  SetCurrentTokenValue(static_cast<std::int64_t>(Round(token, 0.5, 0)));
  return Ok();
}

std::int64_t DRL::CurrentTotal() const {
  std::lock_guard lock(mu_);
  return current_total_;
}

std::string DRL::Report() {
  std::lock_guard lock(mu_);
  auto self = servers_.GetNoExtend(this_server_id_);
  if (!self) return "Error: server doesn't exist!";
  // The share computed at the last accepted report lives in the index.
  double share = index_.contains(this_server_id_) ? index_[this_server_id_].Percentage : 0;
  return fmt::format(
      "[Active Nodes]: {} [Token Bucket Value]: {} [Current Load p/s]: {} "
      "[Current Load]: {:f}",
      servers_.Count(), CurrentTokenValue(), self->LoadPerSec, share);
}

void DRL::SweepIndex(std::stop_token stop, std::chrono::milliseconds period) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    std::erase_if(index_, [this](const auto& entry) { return !servers_.GetNoExtend(entry.first); });
    wake_.wait_for(lock, stop, period, [] { return false; });
  }
}

}  // namespace orv::gatewaylib::ratelimit
