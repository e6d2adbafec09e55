#pragma once
// The in-process event emitter: named events, listeners registered per event, and an Emit
// that runs every listener of the event as its own task and returns when all have finished.
//
//   auto& emitter = Emitter();                       // process-wide, limit 10 until raised
//   emitter.SetMaxListeners(100);
//   emitter.OnTyped<User, std::string>("password_reset_event",
//       [](const User& user, const std::string& token) { ... });
//   emitter.Emit("password_reset_event", user, token);   // waits for the listeners
//
// Listeners run on the emitter's bounded pool of workers; the emitting thread runs any
// listener no worker has picked up yet, so an Emit made from inside a listener (or from
// more threads than there are workers) always finishes. Workers start when an emission finds
// too few of them idle, up to the bound: an emitter that never emits, or whose events have
// one listener each, starts none. A listener that throws is logged
// and does not disturb the others. More listeners than the limit only produce a warning.
#include <any>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

namespace orv::dashboard::services {

using EventArgs = std::vector<std::any>;
using Listener = std::function<void(const EventArgs&)>;

class EventEmitter {
 public:
  // At most `workers` workers; 0: as many as the process may use CPUs, at least 2.
  explicit EventEmitter(std::size_t max_listeners = 10, std::size_t workers = 0);
  ~EventEmitter();
  EventEmitter(const EventEmitter&) = delete;
  EventEmitter& operator=(const EventEmitter&) = delete;

  void SetMaxListeners(std::size_t n);
  std::size_t MaxListeners() const;
  std::size_t ListenerCount(std::string_view event) const;
  // The bound on the workers, and the workers started so far.
  std::size_t MaxWorkers() const { return max_workers_; }
  std::size_t StartedWorkers() const;

  void On(const std::string& event, Listener listener);

  // A listener of typed arguments; an emission whose arguments do not match is logged and
  // skipped for this listener.
  template <class... A, class F>
  void OnTyped(const std::string& event, F fn) {
    On(event, [event, fn = std::move(fn)](const EventArgs& args) {
      CallTyped<A...>(event, fn, args, std::index_sequence_for<A...>{});
    });
  }

  void EmitArgs(std::string_view event, EventArgs args);

  template <class... A>
  void Emit(std::string_view event, A&&... args) {
    EventArgs list;
    list.reserve(sizeof...(A));
    (list.emplace_back(std::forward<A>(args)), ...);
    EmitArgs(event, std::move(list));
  }

 private:
  struct Task;
  struct Group;

  template <class... A, class F, std::size_t... I>
  static void CallTyped(const std::string& event, const F& fn, const EventArgs& args,
                        std::index_sequence<I...>) {
    if (args.size() != sizeof...(A) || (... || (args[I].type() != typeid(A)))) {
      ReportMismatch(event, args.size(), sizeof...(A));
      return;
    }
    fn(std::any_cast<const A&>(args[I])...);
  }
  static void ReportMismatch(const std::string& event, std::size_t got, std::size_t want);

  void Work(std::stop_token stop);
  static void Run(Task& task);

  mutable std::mutex listeners_mu_;
  std::size_t max_listeners_;
  std::map<std::string, std::vector<std::shared_ptr<const Listener>>, std::less<>> listeners_;

  std::size_t max_workers_;
  mutable std::mutex queue_mu_;
  std::condition_variable_any queue_cv_;
  std::deque<std::shared_ptr<Task>> queue_;
  std::size_t idle_workers_ = 0;      // waiting for a task; under queue_mu_
  std::vector<std::jthread> workers_;  // grows under queue_mu_
};

// The process-wide emitter of the server's internal events.
EventEmitter& Emitter();

}  // namespace orv::dashboard::services
