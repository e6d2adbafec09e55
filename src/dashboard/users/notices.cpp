/*
 * Lets the rest of the program announce UI and cluster notices without knowing who delivers them.
 * A setter stores one publisher for each kind, and the notify functions load it and call it, doing
 * nothing while none is set.
 */
#include "dashboard/users/notices.hpp"

#include <memory>

#include "lib/snapshot/latest.hpp"

namespace orv::dashboard::users {
namespace {

// The publisher of a kind of notice (none until one is set).
template <class Publisher>
snapshot::Latest<Publisher>& Current() {
  // One slot exists per Publisher type, so the two kinds must remain distinct types.
  static snapshot::Latest<Publisher> current;
  return current;
}

template <class Publisher>
void Set(Publisher publisher) {
  // An empty publisher is stored as null, which turns that notice off again.
  Current<Publisher>().Store(
      publisher ? std::make_shared<const Publisher>(std::move(publisher)) : nullptr);
}

}  // namespace

void SetUINoticePublisher(UINoticePublisher publisher) { Set(std::move(publisher)); }

void SetClusterNoticePublisher(ClusterNoticePublisher publisher) { Set(std::move(publisher)); }

void NotifyUI(std::string type, std::string message, std::string org_id) {
  if (auto publish = Current<UINoticePublisher>().Load()) {
    (*publish)(
        UINotice{std::move(type), std::move(message), std::move(org_id), record::Time::Now()});
  }
}

void NotifyCluster(std::string_view command, std::string_view payload) {
  if (auto publish = Current<ClusterNoticePublisher>().Load()) (*publish)(command, payload);
}

}  // namespace orv::dashboard::users
