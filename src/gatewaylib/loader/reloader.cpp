/*
 * Runs reloads one at a time and publishes each result as the current world. ReloadNow does the
 * whole cycle on the caller's thread: fetch, build against the previous world, store, then hooks.
 * The thread from Start waits for a flag guarded by queue_mu_ and calls the same ReloadNow, so
 * direct and queued reloads take turns on reload_mu_.
 */
#include "gatewaylib/loader/reloader.hpp"

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::loader {

Reloader::Reloader(Source source, ChainFactory make_chain,
                   std::shared_ptr<const middleware::ErrorTemplates> templates,
                   std::shared_ptr<const middleware::NodeStores> stores)
    : source_(std::move(source)),
      make_chain_(std::move(make_chain)),
      templates_(std::move(templates)),
      stores_(std::move(stores)),
      current_(std::make_shared<const World>()) {}

Reloader::~Reloader() {
  {
    // Setting the flag under queue_mu_ keeps the wake-up from falling between Run's check and its
    // wait. A reload under way is finished before the join returns.
    std::lock_guard lock(queue_mu_);
    stopping_ = true;
  }
  queued_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status Reloader::ReloadNow() {
  std::lock_guard reloading(reload_mu_);
  auto definitions = source_();
  if (!definitions) {
    log::Get().Base().Error("Failed to load API definitions, keeping the loaded set: " +
                            definitions.error().message);
    return std::unexpected(definitions.error());
  }
  auto previous = current_.Load();
  if (definitions->empty() && !previous->apis.empty()) {
    log::Get().Base().Warning(
        "The definition source returned no APIs while some are loaded; keeping the loaded set");
    return Fail("no API definitions returned; the loaded set is kept",
                ErrorKind::kFailedPrecondition);
  }
  auto world = LoadApps(*definitions, previous.get(), make_chain_, templates_, stores_);
  current_.Store(world);
  // Hooks must not call the setters or ReloadNow: their mutexes are held here and are not
  // recursive.
  std::lock_guard hooked(hook_mu_);
  if (on_loaded_) on_loaded_();
  if (after_load_) after_load_(world);
  return Ok();
}

void Reloader::SetAfterLoad(std::function<void(const std::shared_ptr<const World>&)> hook) {
  std::lock_guard hooked(hook_mu_);
  after_load_ = std::move(hook);
}

void Reloader::SetOnLoaded(std::function<void()> hook) {
  std::lock_guard hooked(hook_mu_);
  on_loaded_ = std::move(hook);
}

void Reloader::Start() {
  thread_ = std::thread([this] { Run(); });
}

void Reloader::Queue() {
  {
    std::lock_guard lock(queue_mu_);
    queued_ = true;
  }
  queued_cv_.notify_one();
}

std::uint64_t Reloader::Completed() const {
  std::lock_guard lock(queue_mu_);
  return completed_;
}

void Reloader::Run() {
  std::unique_lock lock(queue_mu_);
  for (;;) {
    queued_cv_.wait(lock, [this] { return queued_ || stopping_; });
    if (stopping_) return;
    // Cleared before unlocking, so three Queue calls during the reload set it again and cause one
    // further pass.
    queued_ = false;
    lock.unlock();
    (void)ReloadNow();
    lock.lock();
    // Failed reloads count too, since the status is dropped.
    ++completed_;
  }
}

}  // namespace orv::gatewaylib::loader
