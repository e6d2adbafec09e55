#pragma once
// Keeps the served world and replaces it on reload. Definitions are fetched without holding
// anything readers use; only the store of the new world is a single atomic step, so requests
// in flight finish on the world they began on.
//
//   Reloader reloader([&] { return Result<Definitions>(FromDir(dir)); }, make_chain, templates);
//   reloader.ReloadNow();              // first load
//   reloader.Start();                  // a thread that serves Queue()
//   reloader.Queue();                  // never waits for the reload
//   auto world = reloader.Current();
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "gatewaylib/loader/api_loader.hpp"
#include "lib/snapshot/latest.hpp"

namespace orv::gatewaylib::loader {

class Reloader {
 public:
  using Source = std::function<Result<Definitions>()>;

  // Every load hands the chains `stores` (see LoadApps).
  Reloader(Source source, ChainFactory make_chain,
           std::shared_ptr<const middleware::ErrorTemplates> templates,
           std::shared_ptr<const middleware::NodeStores> stores = nullptr);
  ~Reloader();
  Reloader(const Reloader&) = delete;
  Reloader& operator=(const Reloader&) = delete;

  // The world in force (an empty one before the first load).
  std::shared_ptr<const World> Current() const { return current_.Load(); }
  // The world lent until this thread's next Current or Borrow.
  const World& Borrow() const { return *current_.Borrow(); }

  // Fetches and swaps on this thread. A failed fetch keeps the world in force; so does a
  // fetch that returns no API while some are loaded (logged): a source that answers empty by
  // mistake must not leave the node serving nothing.
  Status ReloadNow();

  // Called after each new world is stored, on the thread that stored it, one call at a time
  // (for the listeners that follow the world's ports). Setting another (or none) waits for a
  // call under way.
  void SetOnLoaded(std::function<void()> hook);
  // The same for the node's own services that follow the loaded APIs (the uptime tests), with
  // the new world; a slot apart from the listeners'.
  void SetAfterLoad(std::function<void(const std::shared_ptr<const World>&)> hook);

  // Starts the thread that runs queued reloads; requests queued while one runs are served by
  // one more reload after it.
  void Start();
  void Queue();
  // Reloads completed by the thread so far.
  std::uint64_t Completed() const;

 private:
  void Run();

  Source source_;
  ChainFactory make_chain_;
  std::shared_ptr<const middleware::ErrorTemplates> templates_;
  std::shared_ptr<const middleware::NodeStores> stores_;
  snapshot::Latest<World> current_;
  std::mutex reload_mu_;  // one reload at a time
  std::mutex hook_mu_;    // held while on_loaded_ and after_load_ run
  std::function<void()> on_loaded_;
  std::function<void(const std::shared_ptr<const World>&)> after_load_;

  mutable std::mutex queue_mu_;
  std::condition_variable queued_cv_;
  bool queued_ = false;
  bool stopping_ = false;
  std::uint64_t completed_ = 0;
  std::thread thread_;
};

}  // namespace orv::gatewaylib::loader
