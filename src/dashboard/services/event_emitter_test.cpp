/*
 * Checks the emitter's promises through its public interface: Emit waits, listeners overlap, the
 * pool stays within its bound, nested emissions finish, and failures stay with the listener that
 * caused them. Most cases build their own small emitter, so worker and listener counts start from
 * zero; the process-wide one is only read. Timing is used only to widen races or to bound a wait,
 * and the results are judged by counters read after Emit has returned.
 */
#include "dashboard/services/event_emitter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <set>

#include "lib/log/logger.hpp"

namespace orv::dashboard::services {
namespace {

using namespace std::chrono_literals;

// The sleeps make an Emit that returns early visible as a count below 2. `seen_token` is a plain
// string, yet may be read here because Emit returns only after the listener has finished.
TEST(EventEmitter, EmitWaitsForEveryListenerWithItsArguments) {
  EventEmitter emitter(10, 2);
  std::atomic<int> done = 0;
  std::string seen_token;
  emitter.OnTyped<std::string, std::string>("password_reset_event",
                                            [&](const std::string& user, const std::string& token) {
                                              std::this_thread::sleep_for(50ms);
                                              EXPECT_EQ(user, "ann");
                                              seen_token = token;
                                              ++done;
                                            });
  emitter.On("password_reset_event", [&](const EventArgs& args) {
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(args.size(), 2u);
    ++done;
  });
  emitter.Emit("password_reset_event", std::string("ann"), std::string("tok-1"));
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(seen_token, "tok-1");
  emitter.Emit("key_event", 1);  // no listeners: nothing happens
}

TEST(EventEmitter, ListenersOfOneEventRunAtTheSameTime) {
  EventEmitter emitter(10, 2);
  // Each listener counts down once and then polls for the other. Run one after the other, the
  // first would give up after 2 seconds and only the second would see the latch at zero, leaving
  // `met` at 1. Polling with a deadline turns that into a failed check and not a hang.
  std::latch both(2);
  std::atomic<int> met = 0;
  for (int i = 0; i < 2; ++i) {
    emitter.On("e", [&](const EventArgs&) {
      both.count_down();
      auto deadline = std::chrono::steady_clock::now() + 2s;
      while (!both.try_wait() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      if (both.try_wait()) ++met;
    });
  }
  emitter.Emit("e");
  EXPECT_EQ(met.load(), 2);
}

TEST(EventEmitter, ManyEventsShareTheBoundedWorkers) {
  EventEmitter emitter(10, 2);
  std::mutex mu;
  std::set<std::thread::id> threads;
  // Three listeners leave two for the workers, which is the full bound, so the 200 emissions press
  // against it.
  for (int i = 0; i < 3; ++i) {
    emitter.On("e", [&](const EventArgs&) {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    });
  }
  for (int i = 0; i < 200; ++i) emitter.Emit("e", i);
  // The two workers and the emitting thread, never a thread per event.
  EXPECT_LE(emitter.StartedWorkers(), 2u);
  EXPECT_LE(threads.size(), 3u);
}

// Two outer listeners each emit to two inner ones, which gives 2 * 2 = 4. The only worker and the
// emitting thread can both be inside an outer listener, so the inner tasks must be run by the
// threads that emitted them.
TEST(EventEmitter, EmitFromInsideAListenerFinishesWithOneWorker) {
  EventEmitter emitter(10, 1);
  std::atomic<int> inner = 0;
  emitter.On("inner", [&](const EventArgs&) { ++inner; });
  emitter.On("inner", [&](const EventArgs&) { ++inner; });
  emitter.On("outer", [&](const EventArgs&) { emitter.Emit("inner"); });
  emitter.On("outer", [&](const EventArgs&) { emitter.Emit("inner"); });
  auto done = std::async(std::launch::async, [&] { emitter.Emit("outer"); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(inner.load(), 4);
}

// Only the middle listener may count: 101 would mean that the typed one was called with a string,
// and 0 that the exception stopped the others.
TEST(EventEmitter, FailingListenerIsContained) {
  EventEmitter emitter(10, 2);
  std::atomic<int> ran = 0;
  emitter.On("e", [](const EventArgs&) { throw std::runtime_error("listener bug"); });
  emitter.On("e", [&](const EventArgs&) { ++ran; });
  // Arguments of the wrong types skip the typed listener.
  emitter.OnTyped<int>("e", [&](const int&) { ran += 100; });
  emitter.Emit("e", std::string("not an int"));
  EXPECT_EQ(ran.load(), 1);
}

// Warnings of the shared logger about `event` (the hook stays for the whole test program).
struct Warnings {
  std::mutex mu;
  std::vector<std::string> messages;
  // The hook is added once, on the first call, and keeps the raw pointer, so the object is never
  // deleted. Later calls only clear the messages, so each test counts from zero.
  static Warnings& Start() {
    static Warnings* w = [] {
      auto* w = new Warnings;
      orv::log::Shared().AddHook({orv::log::Level::Warning},
                                        [w](const orv::log::Record& r) {
                                          std::lock_guard lock(w->mu);
                                          w->messages.push_back(r.message);
                                        });
      return w;
    }();
    std::lock_guard lock(w->mu);
    w->messages.clear();
    return *w;
  }
};

// Only the third registration exceeds the limit of 2, hence exactly one warning, while all three
// listeners still run.
TEST(EventEmitter, MoreListenersThanTheLimitOnlyWarn) {
  Warnings& captured = Warnings::Start();
  auto& mu = captured.mu;
  auto& warnings = captured.messages;
  EventEmitter emitter(2, 2);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 3; ++i) emitter.On("api_event", [&](const EventArgs&) { ++ran; });
  EXPECT_EQ(emitter.ListenerCount("api_event"), 3u);
  emitter.Emit("api_event");
  EXPECT_EQ(ran.load(), 3);
  // Locked only now, after the registrations: the hook takes the same mutex, so holding it during
  // On would block the warning.
  std::lock_guard lock(mu);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "3 listeners registered for event api_event, more than the limit of 2");
  emitter.SetMaxListeners(100);
  EXPECT_EQ(emitter.MaxListeners(), 100u);
}

TEST(EventEmitter, ProcessWideEmitterStartsWithALimitOfTen) {
  // Holds only as long as no other test in the program changes the limit of the shared emitter.
  EXPECT_EQ(Emitter().MaxListeners(), 10u);
  EXPECT_GE(Emitter().MaxWorkers(), 2u);
}

// Workers start only for listeners the emitting thread cannot run itself at the same time.
TEST(EventEmitter, StartsWorkersOnlyWhenAnEmissionHasListenersToSpare) {
  EventEmitter emitter(10, 4);
  EXPECT_EQ(emitter.StartedWorkers(), 0u);
  std::atomic<int> ran = 0;
  emitter.On("one", [&](const EventArgs&) { ++ran; });
  // One queued task makes the wanted number 1 - 1 = 0, so the test's thread runs all 20 calls
  // itself.
  for (int i = 0; i < 20; ++i) emitter.Emit("one");
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(emitter.StartedWorkers(), 0u);
  // Six more calls bring `ran` from 20 to 26.
  for (int i = 0; i < 6; ++i) emitter.On("many", [&](const EventArgs&) { ++ran; });
  emitter.Emit("many");
  EXPECT_EQ(ran.load(), 26);
  EXPECT_EQ(emitter.StartedWorkers(), 4u);  // five wanted, four allowed
}

}  // namespace
}  // namespace orv::dashboard::services
