/*
 * Runs the listeners of an event in parallel and holds the emitting thread until the last has
 * finished. An emission copies the event's listeners, wraps each in a Task, queues them for the
 * workers and then runs whatever is still unclaimed itself. The `claimed` flag decides who runs a
 * task, and the Group on the emitter's stack counts the unfinished ones. Two mutexes split the
 * state: listeners_mu_ for registrations and the limit, queue_mu_ for the queue and the workers.
 * Neither is held while a listener runs, so a listener may register or emit.
 */
#include "dashboard/services/event_emitter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "lib/log/logger.hpp"
#include "platform/process/cpus.hpp"

namespace orv::dashboard::services {
namespace {

orv::log::Entry EventEmitterLog() {
  return orv::log::Shared().WithField("prefix", "events");
}

}  // namespace

// All listeners of one Emit; the emitting thread waits until `remaining` is 0.
struct EventEmitter::Group {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t remaining = 0;
};

struct EventEmitter::Task {
  std::string event;
  std::shared_ptr<const Listener> listener;
  std::shared_ptr<const EventArgs> args;
  Group* group = nullptr;             // valid until the task is finished
  std::atomic<bool> claimed = false;  // taken by a worker or by the emitting thread
};

EventEmitter::EventEmitter(std::size_t max_listeners, std::size_t workers)
    : max_listeners_(max_listeners),
      max_workers_(workers != 0 ? workers
                                : std::max<std::size_t>(2, platform::process::UsableCpus())) {}

// The workers are moved out under the lock but joined without it, since Work needs queue_mu_ to
// leave its wait.
EventEmitter::~EventEmitter() {
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(queue_mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.request_stop();
  queue_cv_.notify_all();
  workers.clear();  // joins
}

// A worker ends only on a stop request, so this number never falls before destruction.
std::size_t EventEmitter::StartedWorkers() const {
  std::lock_guard lock(queue_mu_);
  return workers_.size();
}

// Only later calls of On compare against the new limit; listeners already registered are not
// counted again.
void EventEmitter::SetMaxListeners(std::size_t n) {
  std::lock_guard lock(listeners_mu_);
  max_listeners_ = n;
}

std::size_t EventEmitter::MaxListeners() const {
  std::lock_guard lock(listeners_mu_);
  return max_listeners_;
}

std::size_t EventEmitter::ListenerCount(std::string_view event) const {
  std::lock_guard lock(listeners_mu_);
  auto it = listeners_.find(event);
  return it == listeners_.end() ? 0 : it->second.size();
}

void EventEmitter::On(const std::string& event, Listener listener) {
  std::size_t count = 0;
  std::size_t limit = 0;
  {
    std::lock_guard lock(listeners_mu_);
    auto& list = listeners_[event];
    list.push_back(std::make_shared<const Listener>(std::move(listener)));
    count = list.size();
    limit = max_listeners_;
  }
  // A limit of 0 turns the warning off. With a limit of 2 the third listener is the first to warn,
  // and it is registered all the same.
  if (limit > 0 && count > limit) {
    EventEmitterLog()
        .WithField("event", event)
        .Warningf("{} listeners registered for event {}, more than the limit of {}", count, event,
                  limit);
  }
}

void EventEmitter::ReportMismatch(const std::string& event, std::size_t got, std::size_t want) {
  EventEmitterLog()
      .WithField("event", event)
      .Errorf("event listener skipped: {} arguments given, {} of other types expected", got, want);
}

void EventEmitter::Run(Task& task) {
  try {
    (*task.listener)(*task.args);
  } catch (const std::exception& e) {
    EventEmitterLog()
        .WithField("event", task.event)
        .WithError(e.what())
        .Error("event listener failed");
  } catch (...) {
    EventEmitterLog().WithField("event", task.event).Error("event listener failed");
  }
  // Reached after a failure too, because both catch blocks fall through to it; a missed decrement
  // would leave the emitter waiting forever. The notify happens under the lock because the group
  // lives on the emitter's stack and may be gone once the lock is released.
  Group* group = task.group;
  std::lock_guard lock(group->mu);
  if (--group->remaining == 0) group->cv.notify_all();
}

void EventEmitter::EmitArgs(std::string_view event, EventArgs args) {
  std::vector<std::shared_ptr<const Listener>> listeners;
  {
    std::lock_guard lock(listeners_mu_);
    auto it = listeners_.find(event);
    if (it == listeners_.end() || it->second.empty()) return;
    // A copy, so a listener added during this emission is first called by the next one.
    listeners = it->second;
  }
  auto shared_args = std::make_shared<const EventArgs>(std::move(args));
  Group group;
  group.remaining = listeners.size();
  std::vector<std::shared_ptr<Task>> tasks;
  tasks.reserve(listeners.size());
  for (auto& l : listeners) {
    auto task = std::make_shared<Task>();
    task->event = std::string(event);
    task->listener = std::move(l);
    task->args = shared_args;
    task->group = &group;
    tasks.push_back(std::move(task));
  }
  {
    std::lock_guard lock(queue_mu_);
    for (const auto& t : tasks) queue_.push_back(t);
    // The emitting thread takes a task itself; the others want an idle worker each.
    std::size_t wanted = queue_.size() - 1;
    // With six listeners, no idle worker and a bound of 4, `wanted` starts at 5; four workers
    // start and the loop ends at the bound with 1 left over. A single listener gives 0 and starts
    // none.
    while (wanted > idle_workers_ && workers_.size() < max_workers_) {
      workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
      --wanted;
    }
  }
  queue_cv_.notify_all();
  // Whatever no worker has taken yet runs here, so the emission finishes even when every
  // worker is busy (for instance with the listener that made this emission).
  for (const auto& t : tasks) {
    // The exchange lets exactly one thread see false, so a task never runs twice.
    if (!t->claimed.exchange(true)) Run(*t);
  }
  {
    std::unique_lock lock(group.mu);
    group.cv.wait(lock, [&] { return group.remaining == 0; });
  }
  // The tasks run here may still stand in the queue (no worker popped them): they go now, so
  // the queue holds only work that is waiting.
  std::lock_guard lock(queue_mu_);
  std::erase_if(queue_, [&](const std::shared_ptr<Task>& queued) {
    return std::find(tasks.begin(), tasks.end(), queued) != tasks.end();
  });
}

void EventEmitter::Work(std::stop_token stop) {
  while (true) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock lock(queue_mu_);
      ++idle_workers_;
      // After a stop request this still returns true while tasks are queued, so a worker empties
      // the queue before it ends.
      const bool woken = queue_cv_.wait(lock, stop, [&] { return !queue_.empty(); });
      --idle_workers_;
      if (!woken) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task already claimed by its emitter is dropped without touching `group`, which may no
    // longer exist.
    if (!task->claimed.exchange(true)) Run(*task);
  }
}

EventEmitter& Emitter() {
  static EventEmitter emitter(10);
  return emitter;
}

}  // namespace orv::dashboard::services
