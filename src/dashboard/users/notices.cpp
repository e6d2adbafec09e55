#include "dashboard/users/notices.hpp"

#include <memory>
#include <mutex>

namespace orv::dashboard::users {
namespace {

struct Publishers {
  std::mutex mu;
  std::shared_ptr<const UINoticePublisher> ui;
  std::shared_ptr<const ClusterNoticePublisher> cluster;
};

Publishers& Get() {
  static Publishers p;
  return p;
}

}  // namespace

void SetUINoticePublisher(UINoticePublisher publisher) {
  auto& p = Get();
  std::lock_guard lock(p.mu);
  p.ui = publisher ? std::make_shared<const UINoticePublisher>(std::move(publisher)) : nullptr;
}

void SetClusterNoticePublisher(ClusterNoticePublisher publisher) {
  auto& p = Get();
  std::lock_guard lock(p.mu);
  p.cluster =
      publisher ? std::make_shared<const ClusterNoticePublisher>(std::move(publisher)) : nullptr;
}

void NotifyUI(std::string type, std::string message, std::string org_id) {
  std::shared_ptr<const UINoticePublisher> publish;
  {
    auto& p = Get();
    std::lock_guard lock(p.mu);
    publish = p.ui;
  }
  if (publish) {
    (*publish)(
        UINotice{std::move(type), std::move(message), std::move(org_id), record::Time::Now()});
  }
}

void NotifyCluster(std::string_view command, std::string_view payload) {
  std::shared_ptr<const ClusterNoticePublisher> publish;
  {
    auto& p = Get();
    std::lock_guard lock(p.mu);
    publish = p.cluster;
  }
  if (publish) (*publish)(command, payload);
}

}  // namespace orv::dashboard::users
