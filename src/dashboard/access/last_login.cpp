#include "dashboard/access/last_login.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "dashboard/portal/developer.hpp"
#include "dashboard/users/store_access.hpp"
#include "platform/docstore/record_codec.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/server/worker_pool.hpp"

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

// Sets the stored last sign-in time alone. Writing the whole document read a moment before
// would put back what it held then, undoing any change made to it meanwhile (new keys,
// rights, a password).
Status SetLastLogin(std::string_view collection, std::string_view member, const std::string& id) {
  auto oid = record::ObjectId::FromHex(id);
  if (!oid) return Fail("not an object id: " + id, ErrorKind::kInvalidArgument);
  auto coll = services::OpenCollection(collection);
  if (!coll) return services::StoreFailure(coll.error());
  platform::docstore::Document set;
  set.Append(std::string(member), platform::docstore::EncodeBsonValue(record::Time::Now()));
  auto done = (*coll)->UpdateOne(platform::docstore::Document{{"_id", *oid}},
                                 platform::docstore::Document{{"$set", std::move(set)}}, false);
  if (!done) return services::StoreFailure(done.error());
  return Ok();
}

void Record(const std::string& id) {
  if (Status st = SetLastLogin(users::kUsersCollection, "lastlogindate", id); !st) {
    orv::log::Get()
        .WithField("userID", "ObjectIdHex(\"" + id + "\")")
        .WithError(st.error().message)
        .Error("Could not update LastLoginDate for dashboard user");
  }
}

void RecordDeveloperLoginTime(const std::string& id) {
  if (Status st = SetLastLogin(portal::kDevelopersCollection, "last_login_date", id); !st) {
    orv::log::Get()
        .WithField("developerID", "ObjectIdHex(\"" + id + "\")")
        .WithError(st.error().message)
        .Error("Could not update last_login_date for portal developer");
  }
}

// Runs one recording on the recorder's worker; the queue is bounded, so a burst of sign-ins
// drops recordings rather than piling up tasks.
void SubmitLastLoginRecording(std::function<void()> recording) {
  auto& r = TheRecorder();
  {
    std::lock_guard lock(r.mu);
    ++r.running;
  }
  auto done = [&r] {
    std::lock_guard lock(r.mu);
    if (--r.running == 0) r.idle.notify_all();
  };
  bool queued = r.pool.TrySubmit([recording = std::move(recording), done] {
    recording();
    done();
  });
  if (!queued) {
    orv::log::Get().Warning("Too many sign-ins at once: last sign-in time not recorded");
    done();
  }
}

}  // namespace

void RecordUserLastLogin(const users::User& user) {
  if (!user.Id.Valid()) return;
  SubmitLastLoginRecording([id = user.Id.Hex()] { Record(id); });
}

void RecordDeveloperLastLogin(const portal::PortalDeveloper& developer) {
  if (!developer.Id.Valid()) return;
  SubmitLastLoginRecording([id = developer.Id.Hex()] { RecordDeveloperLoginTime(id); });
}

void WaitForLastLoginRecords() {
  auto& r = TheRecorder();
  std::unique_lock lock(r.mu);
  r.idle.wait(lock, [&r] { return r.running == 0; });
}

}  // namespace orv::dashboard::access
