#pragma once
// Internal to platform/http: the server's count of its connections against a cap kept below the
// process's descriptor limit, so that a margin of descriptors stays for answering (files, the
// store, Redis, outgoing calls). A connection is admitted when it is accepted and counted until
// its session ends. At the cap, the connection that has waited longest for a request head (an
// idle kept-alive one, or one whose head is unfinished) is shed to make room; when every
// connection is busy with a request, the new one is refused.
//
//   auto admitted = tally.Admit();        // on accept; null: close the new connection
//   admitted->Attach(&session);           // the session, sheddable from now on
//   admitted->Waiting(now) / Busy();       // as its state changes
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace orv::platform::http::detail {

// What the tally can shed: a session that ends itself (on its own thread) when told.
class Sheddable {
 public:
  virtual ~Sheddable() = default;
  // Called under the tally's lock, from the accepting thread: end the connection soon.
  virtual void Shed() = 0;
};

class ConnectionTally : public std::enable_shared_from_this<ConnectionTally> {
 public:
  using Clock = std::chrono::steady_clock;

  // One admitted connection; its release (the last holder gone) uncounts it.
  class Admission {
   public:
    // The session that serves the connection, until Detach (at the start of its end).
    void Attach(Sheddable* session);
    void Detach();
    // Waiting for a request head since `since`; busy with a request.
    void Waiting(Clock::time_point since) {
      waiting_since_.store(since, std::memory_order_relaxed);
    }
    void Busy() { waiting_since_.store(Clock::time_point::max(), std::memory_order_relaxed); }

   private:
    friend class ConnectionTally;
    explicit Admission(ConnectionTally& tally) : tally_(tally) {}
    ConnectionTally& tally_;
    Sheddable* session_ = nullptr;  // under the tally's lock
    bool shed_ = false;             // under the tally's lock
    std::size_t index_ = 0;         // in admitted_, under the tally's lock
    std::atomic<Clock::time_point> waiting_since_{Clock::now()};
  };

  // Connections beyond `cap` shed others, and at most `slack` more are counted while the
  // connections shed for them end. Held by a shared pointer: admissions keep it.
  ConnectionTally(std::size_t cap, std::size_t slack) : cap_(cap), slack_(slack) {}

  // Counts a connection just accepted, shedding one if the cap is reached; null when it
  // cannot be served (every connection busy, or too many still being shed).
  std::shared_ptr<Admission> Admit();

  std::size_t Count() const;

 private:
  void Release(Admission* admission);

  const std::size_t cap_;
  const std::size_t slack_;
  mutable std::mutex mu_;
  std::vector<Admission*> admitted_;
  std::size_t shedding_ = 0;  // admitted and shed, not yet released
};

// The connections a server serves at once when its options name no number: the soft limit on
// the process's descriptors, less a margin of an eighth of it (at least 64, at most 1024) kept
// for answering; at least 16.
std::size_t ConnectionCapFor(std::size_t descriptor_limit);
// The same for this process's limit now.
std::size_t DefaultConnectionCap();

}  // namespace orv::platform::http::detail
