#pragma once
// Up to a fixed number of threads that run submitted tasks from a bounded queue. Submitting to
// a full queue is refused rather than waited for, so a caller on an I/O thread never blocks.
// Threads start on demand: a submission that finds every started worker busy starts another
// while the pool is below its limit, so an idle server holds only the workers its busiest
// moment needed (none before the first task). Started workers stay until the shutdown.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::platform::http {

// The name each worker carries (as ps, top and /proc/<pid>/task/*/comm show it); without it a
// worker would carry the name of the thread that started it.
inline constexpr char kWorkerThreadName[] = "http-worker";

class WorkerPool {
 public:
  // At most `max_threads` workers (at least one).
  WorkerPool(size_t max_threads, size_t queue_limit);
  ~WorkerPool();  // finishes the queued tasks, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the queue holds `queue_limit` tasks already or the pool is stopping.
  bool TrySubmit(std::function<void()> task);

  // What became of a task handed to Submit.
  enum class Submitted {
    kRefused,    // as TrySubmit's false
    kTaken,      // a worker takes it without more ado
    kAwaitsWake  // queued while a worker was inside a task: WakeForQueued must follow
  };
  // As TrySubmit, but with `defer_wake` a task queued while some worker is inside a task
  // wakes nobody yet: that worker may finish first and take it without a sleep and a wake-up
  // on either side. The caller then calls WakeForQueued soon (an I/O thread: once the
  // handlers ready on its loop have run), once for all it queued so.
  Submitted Submit(std::function<void()> task, bool defer_wake);
  // Wakes as many sleeping workers as queued tasks have no worker on its way to them.
  void WakeForQueued();
  // Stops taking tasks, runs what is queued and joins the threads. Idempotent.
  void Shutdown();
  // The workers started so far.
  size_t Threads() const;
  // The started workers asleep now, waiting for a task.
  size_t Idle() const;
  size_t MaxThreads() const { return max_threads_; }

 private:
  void Run(size_t index);
  // Under mu_: one sleeping worker taken off `idle_` for a task no worker is coming to, if
  // there is such a task and such a worker (its word to set after the unlock), else null.
  std::atomic<std::uint32_t>* TakeSleeperLocked();

  const size_t max_threads_;
  const size_t queue_limit_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  // Each worker sleeps on a word of its own (index: the order it started in) while it is on
  // `idle_`; a submission takes the worker that fell asleep last off `idle_` and wakes it
  // alone, so the few workers a steady load needs stay the ones that run (their stacks and
  // caches warm) while the others sleep on. The shutdown wakes every idle worker. (A
  // condition variable would also make every woken worker's next unlock a system call.)
  std::deque<std::atomic<std::uint32_t>> wake_words_;  // grows under mu_; elements never move
  std::vector<size_t> idle_;                           // indexes into wake_words_
  // Workers on their way to the queue: woken or started, not yet back under the lock. Each
  // takes a queued task, so a task beyond them needs another worker.
  size_t coming_ = 0;
  size_t running_ = 0;  // workers inside a task
  bool stopping_ = false;
  std::once_flag shutdown_once_;
  std::vector<std::thread> threads_;  // grows under mu_ until stopping_
};

}  // namespace orv::platform::http
