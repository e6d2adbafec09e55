#include "dashboard/access/last_login.hpp"

#include <condition_variable>
#include <mutex>

#include "lib/log/logger.hpp"
#include "platform/http/worker_pool.hpp"

namespace orv::dashboard::access {
namespace {

// One worker is plenty: a recording is one read and one write of a small document.
constexpr std::size_t kQueueLimit = 1024;

// The pool comes last: members are destroyed in reverse order, so its thread is joined while
// the mutex and condition variable its tasks signal still exist. The process-wide logger its
// tasks write to is made first: objects of static duration end in the reverse order of their
// making, so a logger first used by a recording (on the pool's thread) would end before the
// recorder and its thread at exit.
struct Recorder {
  Recorder() { (void)orv::log::Get(); }
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
  platform::http::WorkerPool pool{1, kQueueLimit};
};

Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

void Record(const std::string& id) {
  users::User stored;
  Status st = stored.GetById(id);
  if (st) {
    stored.LastLoginDate = record::Time::Now();
    st = stored.Update();
  }
  if (!st) {
    orv::log::Get()
        .WithField("userID", "ObjectIdHex(\"" + id + "\")")
        .WithError(st.error().message)
        .Error("Could not update LastLoginDate for dashboard user");
  }
}

}  // namespace

void RecordUserLastLogin(const users::User& user) {
  if (!user.Id.Valid()) return;
  auto& r = TheRecorder();
  {
    std::lock_guard lock(r.mu);
    ++r.running;
  }
  auto done = [&r] {
    std::lock_guard lock(r.mu);
    if (--r.running == 0) r.idle.notify_all();
  };
  bool queued = r.pool.TrySubmit([id = user.Id.Hex(), done] {
    Record(id);
    done();
  });
  if (!queued) {
    orv::log::Get().Warning("Too many sign-ins at once: last sign-in time not recorded");
    done();
  }
}

void WaitForLastLoginRecords() {
  auto& r = TheRecorder();
  std::unique_lock lock(r.mu);
  r.idle.wait(lock, [&r] { return r.running == 0; });
}

}  // namespace orv::dashboard::access
