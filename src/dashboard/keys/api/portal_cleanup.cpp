#include "dashboard/keys/api/portal_cleanup.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portal/key_request.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::keys::api {
namespace {

auto PortalCleanupLog() { return orv::log::Get().WithField("prefix", "keys"); }

// The clean-ups in flight; each is joined before the next one starts, at the latest.
class Cleanups {
 public:
  ~Cleanups() { Wait(); }
  void Start(std::function<void()> work) {
    std::lock_guard lock(mu_);
    std::erase_if(running_, [](const std::shared_ptr<Task>& t) { return t->done.load(); });
    auto task = std::make_shared<Task>();
    // The thread touches nothing of its task after raising `done`: whoever drops the task
    // last then joins a thread that has nothing left to do.
    task->thread = std::jthread([done = &task->done, work = std::move(work)] {
      work();
      done->store(true);
    });
    running_.push_back(std::move(task));
  }
  void Wait() {
    std::vector<std::shared_ptr<Task>> all;
    {
      std::lock_guard lock(mu_);
      all.swap(running_);
    }
    for (auto& t : all) t->thread.join();
  }

 private:
  struct Task {
    std::jthread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mu_;
  std::vector<std::shared_ptr<Task>> running_;
};

Cleanups& Running() {
  static Cleanups cleanups;
  return cleanups;
}

}  // namespace

void CleanPortalAfterDeletion(const std::string& developer_id, const KeyData& key,
                              const KeyOptions& options) {
  portal::PortalDeveloper developer;
  if (!developer.GetById(developer_id)) {
    PortalCleanupLog().Error("Couldn't get the developer object");
    return;
  }
  const SessionState& session = key.Data;
  if (!session.ApplyPolicyID.empty()) developer.Subscriptions.erase(session.ApplyPolicyID);
  for (const auto& id : session.ApplyPolicies) developer.Subscriptions.erase(id);
  developer.Keys.erase(options.HashKeys ? options.KeyID : GetHash(options.KeyID));

  const portal::PortalDBHandler store;
  if (auto st = store.Update(developer); !st) {
    PortalCleanupLog().WithError(st.error().message).Error("Couldn't update the developer object");
  }
  // Only a request naming the key's single policy is the key's; an empty policy would match
  // every other request of the developer's that names none.
  if (session.ApplyPolicyID.empty()) return;
  portal::KeyRequestRecord request;
  auto found = store.GetOneBySearchParam(
      {{"by_user", developer_id}, {"for_plan", session.ApplyPolicyID}}, request);
  if (!found) {
    PortalCleanupLog()
        .WithError(found.error().message)
        .Error("Couldn't get the key request object");
    return;
  }
  if (auto st = store.Delete(request); !st) {
    PortalCleanupLog()
        .WithError(st.error().message)
        .Error("Couldn't delete the key request object");
  }
}

void StartPortalCleanup(std::string developer_id, KeyData key, KeyOptions options) {
  Running().Start(
      [developer_id = std::move(developer_id), key = std::move(key), options = std::move(options)] {
        CleanPortalAfterDeletion(developer_id, key, options);
      });
}

void WaitForPortalCleanups() { Running().Wait(); }

}  // namespace orv::dashboard::keys::api
