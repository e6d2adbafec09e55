/*
 * Stops calls to a failing dependency and lets a trial call through after a back-off. Call asks
 * Ready for admission, runs the work and reports to Fail or Success; these update a ring of time
 * buckets, from which the trip function decides whether to call Trip. CurrentState derives closed,
 * open or half-open from atomic flags, the last failure time and the current back-off. State
 * changes go out as events to bounded queues until Stop, which sends a last event and silences the
 * breaker. The window and the back-off have separate mutexes, and neither may be held while
 * calling a method that takes it again.
 */
#include "gatewaylib/apispec/breaker.hpp"

#include <future>
#include <system_error>
#include <thread>

namespace orv::gatewaylib::apispec {
namespace {

class WallClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
};

constexpr std::size_t kSubscriberCapacity = 100;

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
  static const auto clock = std::make_shared<const WallClock>();
  return clock;
}

// Returns a random wait around the current interval, then grows the interval for the next call.
// With randomization 0.5 and a current interval of 10 s, the wait falls between 5 s and 15 s.
Duration ExponentialBackOff::NextBackOff() {
  double current = static_cast<double>(current_.count());
  double delta = randomization * current;
  double low = current - delta;
  double high = current + delta;
  // Uniform over [low, high], one nanosecond more at the top.
  std::uniform_real_distribution<double> draw(low, high + 1);
  Duration next{static_cast<Duration::rep>(draw(random_))};
  // Compared before multiplying, so the interval cannot pass max_interval: with a maximum of 60 s
  // and a multiplier of 2, anything from 30 s up becomes 60 s.
  if (static_cast<double>(current_.count()) >=
      static_cast<double>(max_interval.count()) / multiplier) {
    current_ = max_interval;
  } else {
    current_ = Duration{static_cast<Duration::rep>(current * multiplier)};
  }
  return next;
}

void EventQueue::Push(BreakerEvent event) {
  {
    std::lock_guard lock(mu_);
    if (capacity_ == 0) return;
    // A full queue loses its oldest event, so a slow reader misses history but still gets the
    // newest, and Push does not wait for room.
    if (events_.size() >= capacity_) events_.pop_front();
    events_.push_back(event);
  }
  // Notified after the lock is released, so the woken reader does not block on it at once.
  cv_.notify_one();
}

std::optional<BreakerEvent> EventQueue::Pop(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  auto has_event = [this] { return !events_.empty(); };
  if (deadline) {
    // The predicate is tested first, so an event already queued is returned even when the deadline
    // has passed; spurious wake-ups go back to waiting.
    if (!cv_.wait_until(lock, *deadline, has_event)) return std::nullopt;
  } else {
    cv_.wait(lock, has_event);
  }
  BreakerEvent event = events_.front();
  events_.pop_front();
  return event;
}

std::optional<BreakerEvent> EventQueue::TryPop() {
  std::lock_guard lock(mu_);
  if (events_.empty()) return std::nullopt;
  BreakerEvent event = events_.front();
  events_.pop_front();
  return event;
}

std::size_t EventQueue::Size() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

// With rate 0.5 and min_samples 10, nine failures in nine calls do not trip, but five in ten do.
// Each getter locks the window, so the caller must not hold counts_.mu.
TripFunc RateTripFunc(double rate, std::int64_t min_samples) {
  return [rate, min_samples](const Breaker& cb) {
    std::int64_t samples = cb.Failures() + cb.Successes();
    return samples >= min_samples && cb.ErrorRate() >= rate;
  };
}

Breaker::Breaker(BreakerOptions options)
    : back_off_(options.back_off ? std::move(options.back_off)
                                 : std::make_shared<ExponentialBackOff>()),
      should_trip_(std::move(options.should_trip)),
      clock_(options.clock ? std::move(options.clock) : SystemClock()) {
  if (!options.back_off) back_off_->Reset();
  // Zero means "use the default" for both settings; the bucket count must not reach the division
  // below as zero.
  Duration window = options.window_time.count() == 0 ? kDefaultWindowTime : options.window_time;
  int buckets = options.window_buckets == 0 ? kDefaultWindowBuckets : options.window_buckets;
  counts_.buckets.assign(static_cast<std::size_t>(buckets), Bucket{});
  counts_.bucket_time = window / buckets;
  counts_.last_access = std::chrono::system_clock::now();
  // The first wait is drawn now, so CurrentState has one to compare with at the first trip.
  next_back_off_ = back_off_->NextBackOff();
}

std::shared_ptr<Breaker> Breaker::NewRateBreaker(double rate, std::int64_t min_samples) {
  BreakerOptions options;
  options.should_trip = RateTripFunc(rate, min_samples);
  return std::make_shared<Breaker>(std::move(options));
}

std::shared_ptr<EventQueue> Breaker::Subscribe() {
  auto queue = std::make_shared<EventQueue>(kSubscriberCapacity);
  // Neither this list nor listeners_ is locked, and SendEvent walks both, so register queues
  // before other threads use the breaker.
  subscribers_.push_back(queue);
  return queue;
}

void Breaker::AddListener(std::shared_ptr<EventQueue> listener) {
  listeners_.push_back(std::move(listener));
}

// Compares by pointer and removes one entry, so a queue added twice needs two removals.
bool Breaker::RemoveListener(const std::shared_ptr<EventQueue>& listener) {
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (*it == listener) {
      listeners_.erase(it);
      return true;
    }
  }
  return false;
}

std::int64_t Breaker::NowNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->Now().time_since_epoch())
      .count();
}

// Not a plain getter: reporting kHalfOpen claims the single trial slot and draws the next wait.
Breaker::State Breaker::CurrentState() {
  if (tripped_.load() != 1) return State::kClosed;
  // After Break no elapsed time leads to a trial; only Reset clears broken_.
  if (broken_.load() == 1) return State::kOpen;
  std::lock_guard lock(back_off_mu_);
  std::int64_t since = NowNanos() - last_failure_.load();
  // kStop as the wait means no trial is offered, however long ago the last failure was.
  if (next_back_off_ != BackOff::kStop && since > next_back_off_.count()) {
    std::int64_t expected = 0;
    // Of several callers arriving together, one swaps 0 for 1 and gets the trial; the others see
    // kOpen.
    if (half_opens_.compare_exchange_strong(expected, 1)) {
      next_back_off_ = back_off_->NextBackOff();
      return State::kHalfOpen;
    }
  }
  return State::kOpen;
}

bool Breaker::Ready() {
  State state = CurrentState();
  if (state == State::kHalfOpen) {
    // Frees the slot so that Success can claim it through CurrentState and close the breaker.
    // Until then, the wait just drawn holds back further callers.
    half_opens_.store(0);
    SendEvent(kBreakerReady);
  }
  return state != State::kOpen;
}

void Breaker::Fail() {
  if (stopped_.load()) return;
  {
    // The scope ends before should_trip_ runs, because a rate check locks the same mutex to read
    // the counts.
    std::unique_lock lock(counts_.mu);
    counts_.Latest().failure++;
  }
  consec_failures_.fetch_add(1);
  // Each failure restarts the wait, so failures reported while the breaker is open postpone the
  // next trial.
  last_failure_.store(NowNanos());
  SendEvent(kBreakerFail);
  if (should_trip_ && should_trip_(*this)) Trip();
}

void Breaker::Success() {
  if (stopped_.load()) return;
  {
    // Released before CurrentState below, which takes this mutex itself. The restarted back-off
    // means the time since the last failure is compared with a fresh first interval.
    std::lock_guard lock(back_off_mu_);
    back_off_->Reset();
    next_back_off_ = back_off_->NextBackOff();
  }
  if (CurrentState() == State::kHalfOpen) Reset();
  consec_failures_.store(0);
  // Counted after a possible Reset, which would otherwise wipe this success from the window.
  std::unique_lock lock(counts_.mu);
  counts_.Latest().success++;
}

void Breaker::Trip() {
  tripped_.store(1);
  // Starts the wait at the trip itself, which matters when Trip or Break is called with no failure
  // before it.
  last_failure_.store(NowNanos());
  SendEvent(kBreakerTripped);
}

void Breaker::Break() {
  // Set before tripped_, so no caller can see a tripped breaker without the flag and be given a
  // trial.
  broken_.store(1);
  Trip();
}

void Breaker::Reset() {
  broken_.store(0);
  tripped_.store(0);
  half_opens_.store(0);
  // Without this, the old failures would still count and the next one could trip the breaker again
  // at once.
  ResetCounters();
  SendEvent(kBreakerReset);
}

void Breaker::ResetCounters() {
  consec_failures_.store(0);
  std::unique_lock lock(counts_.mu);
  for (auto& bucket : counts_.buckets) bucket = Bucket{};
}

void Breaker::Stop() {
  if (stopped_.exchange(true)) return;
  // Pushed directly, since SendEvent sends nothing once stopped_ is set. The exchange above lets
  // just one call get this far, and a full queue still takes the event by dropping its oldest.
  for (const auto& queue : subscribers_) queue->Push(kBreakerStop);
  for (const auto& queue : listeners_) queue->Push(kBreakerStop);
}

void Breaker::AddTripHook(std::function<void()> hook) {
  std::lock_guard lock(trip_hooks_mu_);
  trip_hooks_.push_back(std::move(hook));
}

void Breaker::RunTripHooks() const {
  std::lock_guard lock(trip_hooks_mu_);
  // Hooks run with the mutex held, so a hook must not add or run hooks on the same breaker.
  for (const auto& hook : trip_hooks_) hook();
}

void Breaker::SendEvent(BreakerEvent event) {
  if (stopped_.load()) return;
  for (const auto& queue : subscribers_) queue->Push(event);
  for (const auto& queue : listeners_) queue->Push(event);
}

Status Breaker::Call(const std::function<Status()>& call, Duration timeout,
                     const std::function<bool()>& cancelled) {
  // A refused call is not run and counts neither as a failure nor as a success.
  if (!Ready()) return orv::Fail(std::string(kErrBreakerOpen));
  Status result;
  // Zero or a negative timeout runs the call on the caller's thread with no limit.
  if (timeout.count() <= 0) {
    result = call();
  } else {
    // The call runs on a task of its own; when it overruns, its late result is dropped.
    auto promise = std::make_shared<std::promise<Status>>();
    auto future = promise->get_future();
    bool started = true;
    try {
      // The thread holds its own copy of call and a share of the promise, so both outlive an
      // overrun; anything call refers to must do so too.
      std::thread([promise, call] { promise->set_value(call()); }).detach();
    } catch (const std::system_error&) {
      started = false;  // no thread to be had: the call fails, as one that overran
    }
    if (!started) {
      result = orv::Fail(std::string(kErrBreakerTimeout));
    } else if (future.wait_for(timeout) == std::future_status::ready) {
      result = future.get();
    } else {
      result = orv::Fail(std::string(kErrBreakerTimeout));
    }
  }
  if (!result) {
    // A call the client gave up on still returns its error, but says nothing about the upstream
    // and is not counted.
    if (!(cancelled && cancelled())) this->Fail();
    return result;
  }
  Success();
  return result;
}

std::int64_t Breaker::Failures() const {
  std::shared_lock lock(counts_.mu);
  std::int64_t sum = 0;
  // Reading does not age the window; old buckets are cleared only when Fail or Success goes
  // through Latest.
  for (const auto& bucket : counts_.buckets) sum += bucket.failure;
  return sum;
}

std::int64_t Breaker::Successes() const {
  std::shared_lock lock(counts_.mu);
  std::int64_t sum = 0;
  for (const auto& bucket : counts_.buckets) sum += bucket.success;
  return sum;
}

double Breaker::ErrorRate() const {
  std::shared_lock lock(counts_.mu);
  std::int64_t failures = 0;
  std::int64_t successes = 0;
  for (const auto& bucket : counts_.buckets) {
    failures += bucket.failure;
    successes += bucket.success;
  }
  // Avoids 0/0 on an empty window; three failures and one success give 0.75.
  if (failures + successes == 0) return 0;
  return static_cast<double>(failures) / static_cast<double>(failures + successes);
}

// Returns the bucket to count in, first clearing those whose time has passed. The caller must hold
// mu exclusively, as this moves current.
Breaker::Bucket& Breaker::Window::Latest() {
  auto now = std::chrono::system_clock::now();
  auto elapsed = std::chrono::duration_cast<Duration>(now - last_access);
  if (elapsed > bucket_time) {
    // With 1 s buckets and 2.5 s elapsed, two buckets are advanced and cleared, then the 0.5 s
    // left ends the loop. The bound on i clears each bucket at most once after a long pause.
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      current = (current + 1) % buckets.size();
      buckets[current] = Bucket{};
      elapsed -= bucket_time;
      if (elapsed < bucket_time) break;
    }
    // Moved only when the ring advances, so frequent calls cannot keep pushing the bucket's end
    // away.
    last_access = std::chrono::system_clock::now();
  }
  return buckets[current];
}

}  // namespace orv::gatewaylib::apispec
