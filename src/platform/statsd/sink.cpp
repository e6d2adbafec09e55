/*
 * Turns records into StatsD lines on one background thread. The Emit methods intern the names,
 * push a fixed-size Command on the queue and return; Loop pops the commands, Process renders them
 * into udp_buf, and a full buffer or a Flush sends it. Drain and Stop travel through the same
 * queue, so they take effect after the commands ahead of them. Once the loop runs, the rendering
 * state is its own and needs no lock; the two sides share the queue, the name table, the drop
 * counter and the wake-up fields.
 */
#include "platform/statsd/sink.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/statsd/command_queue.hpp"
#include "platform/statsd/metric_text.hpp"
#include "platform/statsd/name_table.hpp"
#include "platform/statsd/udp_sender.hpp"

namespace orv::platform::statsd {
namespace {

// The loop sleeps until the next flush unless this many commands wait: below it, records wait
// at most one flush period, and emitting threads almost never pay for a wake-up.
constexpr std::size_t kWakeThreshold = kQueueCapacity / 4;
// How often a busy loop looks at the clock for the flush.
constexpr int kCommandsPerClockCheck = 256;

// Indexed by the numeric completion status, so the order must follow that enum. A status outside 0
// to 4 uses slot 5, kUnnamedStatus.
constexpr std::string_view kStatusNames[] = {"success", "validation_error", "panic", "error",
                                             "junk"};
constexpr std::size_t kUnnamedStatus = std::size(kStatusNames);

}  // namespace

struct StatsDSink::Impl {
  enum class CommandKind : std::uint8_t {
    Event,
    EventError,
    Timing,
    Gauge,
    Completion,
    Drain,
    Stop
  };

  // Holds no strings, so copying it into a queue cell allocates nothing. Fields that a kind does
  // not use keep their defaults.
  struct Command {
    CommandKind kind = CommandKind::Event;
    std::int32_t status = 0;
    std::uint32_t name = 0;  // interned (job, event)
    std::int64_t nanos = 0;
    double value = 0;
  };

  // The rendered keys of one (job, event), each with its ":", made on first use.
  struct Keys {
    // Events, timings and gauges share top and nested: their key text is the same and only the
    // type after the "|" differs.
    std::string top, nested, top_error, nested_error;
    std::array<std::string, kUnnamedStatus + 1> completion;
  };

  Impl(StatsDSinkOptions opts, UdpSender sender)
      : options(std::move(opts)), udp(std::move(sender)) {
    // Set before RenderKey below, which calls it: calling an empty std::function throws.
    if (!options.SanitizationFunc) options.SanitizationFunc = SanitizeKey;
    dropped_key = RenderKey({"StatsDSink", "dropped"});
  }

  // Emitting side.
  void Push(const Command& command) {
    if (!queue.TryPush(command)) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (queue.ApproximateSize() < kWakeThreshold) return;
    // Pairs with the fence in Loop: either the loop sees this command before it sleeps, or
    // this thread sees that it sleeps.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_relaxed)) Wake();
  }
  void PushName(CommandKind kind, std::string_view job, std::string_view event) {
    PushName(kind, job, event, Command{});
  }
  void PushName(CommandKind kind, std::string_view job, std::string_view event, Command command) {
    // A pair that is new when the table is full counts as a drop, in the same counter as a full
    // queue.
    auto name = names.Intern(job, event);
    if (!name) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    command.kind = kind;
    command.name = *name;
    Push(command);
  }
  // Control commands are never dropped: they wait for room.
  void PushControl(CommandKind kind) {
    // Only the loop makes room, so each failed try wakes it before waiting a millisecond.
    while (!queue.TryPush(Command{.kind = kind})) {
      Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Without this the command could lie in the queue until the next flush.
    Wake();
  }
  void Wake() {
    {
      // Setting the flag under the mutex keeps a wake-up from getting lost between the loop's test
      // of the flag and its wait. One that comes earlier stays set until the loop next waits.
      std::lock_guard lock(wake_mutex);
      wake_requested = true;
    }
    wake_cv.notify_one();
  }

  // Loop side.
  void Loop();
  // False for a stop command.
  bool Handle(const Command& command);
  void Process(const Command& command);
  void Flush();
  void WriteLine(std::string_view key, std::string_view value, std::string_view type);
  void SendBuffer();
  std::string RenderKey(std::initializer_list<std::string_view> parts) const;
  Keys& KeysOf(std::uint32_t name);
  // Empty means not rendered yet; a finished key is never empty, since RenderKey ends it with ":".
  const std::string& Key(std::string& slot, std::initializer_list<std::string_view> parts) {
    if (slot.empty()) slot = RenderKey(parts);
    return slot;
  }

  StatsDSinkOptions options;
  UdpSender udp;
  NameTable names{kMaxNames};
  CommandQueue<Command> queue{kQueueCapacity};
  std::atomic<std::uint64_t> dropped{0};

  // True around the loop's wait, so that emitting threads take wake_mutex only when there may be
  // someone to wake.
  std::atomic<bool> sleeping{false};
  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  bool wake_requested = false;  // guarded by wake_mutex

  // Released once by the loop for each Drain, which acquires it before letting go of stop_mutex,
  // so the count never passes one.
  std::binary_semaphore drain_done{0};
  // Held for the whole of a Drain or Stop, so they never overlap.
  std::mutex stop_mutex;
  bool stopped = false;  // guarded by stop_mutex

  // Owned by the loop thread.
  std::array<char, kMaxDatagram> udp_buf{};
  std::size_t udp_len = 0;
  std::string number;
  // Indexed by the interned number and grown on demand.
  std::vector<std::unique_ptr<Keys>> keys;
  std::string dropped_key;
  std::uint64_t dropped_reported = 0;

  std::thread loop;
};

// Joins the non-empty parts with dots: prefix "dash" with "Job" and "" gives "dash.Job:". The dots
// and the final ":" are added outside the sanitiser, since SanitizeKey would turn the ":" into
// "$".
std::string StatsDSink::Impl::RenderKey(std::initializer_list<std::string_view> parts) const {
  std::string key;
  auto add = [&](std::string_view part) {
    if (part.empty()) return;
    if (!key.empty()) key.push_back('.');
    options.SanitizationFunc(key, part);
  };
  add(options.Prefix);
  for (auto part : parts) add(part);
  key.push_back(':');
  return key;
}

StatsDSink::Impl::Keys& StatsDSink::Impl::KeysOf(std::uint32_t name) {
  // Intern's numbers stay below kMaxNames, which bounds this vector. Growing it moves only the
  // pointers, so references to a Keys stay valid.
  if (name >= keys.size()) keys.resize(name + 1);
  if (!keys[name]) keys[name] = std::make_unique<Keys>();
  return *keys[name];
}

// Each round handles up to 256 commands, flushes if it is time, and sleeps only when the queue has
// run empty.
void StatsDSink::Impl::Loop() {
  auto next_flush = std::chrono::steady_clock::now() + kFlushPeriod;
  Command command;
  for (;;) {
    int handled = 0;
    while (queue.TryPop(command)) {
      if (!Handle(command)) return;
      if (++handled == kCommandsPerClockCheck) break;
    }
    if (std::chrono::steady_clock::now() >= next_flush) {
      Flush();
      // Counted from the end of the flush, so a slow one is not followed by a burst of others to
      // catch up.
      next_flush = std::chrono::steady_clock::now() + kFlushPeriod;
      continue;
    }
    // The batch limit ended the pops, not an empty queue, so more may wait.
    if (handled == kCommandsPerClockCheck) continue;
    // TryPop publishes its position only at every 64th pop. Without this, emitting threads could
    // take up to 63 finished commands for waiting ones and wake the loop early.
    queue.Publish();
    sleeping.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Looks once more after announcing the sleep: an emitter that pushed just before may have read
    // sleeping as false and skipped Wake.
    if (queue.TryPop(command)) {
      sleeping.store(false, std::memory_order_relaxed);
      if (!Handle(command)) return;
      continue;
    }
    {
      std::unique_lock lock(wake_mutex);
      // Returns at next_flush even if nobody calls Wake; the test of the flag filters out spurious
      // wake-ups.
      wake_cv.wait_until(lock, next_flush, [&] { return wake_requested; });
      wake_requested = false;
    }
    sleeping.store(false, std::memory_order_relaxed);
  }
}

bool StatsDSink::Impl::Handle(const Command& command) {
  switch (command.kind) {
    case CommandKind::Stop:
      return false;
    case CommandKind::Drain: {
      // Everything queued by now, then a flush. Drain and Stop hold the stop mutex, so no
      // other control command can be queued meanwhile.
      Command next;
      while (queue.TryPop(next)) Process(next);
      // Comes before the release, so that Drain returns only after the last buffer has been handed
      // to the sender.
      Flush();
      drain_done.release();
      return true;
    }
    default:
      Process(command);
      return true;
  }
}

// Writes one line under the key without the job and one under the key with it, each unless its
// skip flag is set. A completion ignores both flags and writes a single line.
void StatsDSink::Impl::Process(const Command& command) {
  const auto [job, event] = names.Get(command.name);
  Keys& k = KeysOf(command.name);
  const bool top = !options.SkipTopLevelEvents;
  const bool nested = !options.SkipNestedEvents;
  // The number writers append: without this, "1.23" after "12" would read "121.23".
  number.clear();
  switch (command.kind) {
    case CommandKind::Event:
      if (top) WriteLine(Key(k.top, {event}), "1", "c");
      if (nested) WriteLine(Key(k.nested, {job, event}), "1", "c");
      break;
    case CommandKind::EventError:
      if (top) WriteLine(Key(k.top_error, {event, "error"}), "1", "c");
      if (nested) WriteLine(Key(k.nested_error, {job, event, "error"}), "1", "c");
      break;
    case CommandKind::Timing:
      WriteNanosToTimingBuf(number, command.nanos);
      if (top) WriteLine(Key(k.top, {event}), number, "ms");
      if (nested) WriteLine(Key(k.nested, {job, event}), number, "ms");
      break;
    case CommandKind::Gauge:
      WriteGauge(number, command.value);
      if (top) WriteLine(Key(k.top, {event}), number, "g");
      if (nested) WriteLine(Key(k.nested, {job, event}), number, "g");
      break;
    case CommandKind::Completion: {
      // Status 9, say, is unnamed: it takes slot 5 and an empty status, which RenderKey skips, so
      // the key ends after the job.
      const bool named = command.status >= 0 && command.status < std::ssize(kStatusNames);
      const std::size_t slot = named ? static_cast<std::size_t>(command.status) : kUnnamedStatus;
      const std::string_view status = named ? kStatusNames[slot] : std::string_view();
      WriteNanosToTimingBuf(number, command.nanos);
      WriteLine(Key(k.completion[slot], {job, status}), number, "ms");
      break;
    }
    default:
      break;
  }
}

void StatsDSink::Impl::WriteLine(std::string_view key, std::string_view value,
                                 std::string_view type) {
  // key (with its ":"), value, "|", type, line feed
  const std::size_t size = key.size() + value.size() + 1 + type.size() + 1;
  // Lines are never split, so one longer than a whole datagram is not written.
  if (size > kMaxDatagram) return;
  // With 1400 bytes held, a line of 100 would reach 1500, so the 1400 go out first and the line
  // starts a new datagram.
  if (udp_len + size > kMaxDatagram) SendBuffer();
  char* out = udp_buf.data() + udp_len;
  std::memcpy(out, key.data(), key.size());
  out += key.size();
  std::memcpy(out, value.data(), value.size());
  out += value.size();
  *out++ = '|';
  std::memcpy(out, type.data(), type.size());
  out += type.size();
  *out = '\n';
  udp_len += size;
}

void StatsDSink::Impl::SendBuffer() {
  // Keeps an idle sink from sending an empty datagram at every flush.
  if (udp_len == 0) return;
  udp.Send(std::string_view(udp_buf.data(), udp_len));
  udp_len = 0;
}

void StatsDSink::Impl::Flush() {
  const std::uint64_t now_dropped = dropped.load(std::memory_order_relaxed);
  // Reports only what was added since the last report: totals of 100 and then 130 send 100 and
  // then 30. The counter itself is never reset, because DroppedCount returns the total.
  if (now_dropped != dropped_reported) {
    number = std::to_string(now_dropped - dropped_reported);
    WriteLine(dropped_key, number, "c");
    dropped_reported = now_dropped;
  }
  SendBuffer();
}

StatsDSink::StatsDSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stop joins the thread; destroying a std::thread that is still joinable would end the process.
StatsDSink::~StatsDSink() { Stop(); }

void StatsDSink::EmitComplete(std::string_view job, instrument::CompletionStatus status,
                              std::int64_t nanos, instrument::KeyValues) {
  // The empty event makes (job, "") a pair of its own, with its own number and completion keys.
  impl_->PushName(Impl::CommandKind::Completion, job, {},
                  Impl::Command{.status = static_cast<std::int32_t>(status), .nanos = nanos});
}

void StatsDSink::EmitEvent(std::string_view job, std::string_view event, instrument::KeyValues) {
  impl_->PushName(Impl::CommandKind::Event, job, event);
}

void StatsDSink::EmitEventErr(std::string_view job, std::string_view event, std::string_view,
                              instrument::KeyValues) {
  impl_->PushName(Impl::CommandKind::EventError, job, event);
}

void StatsDSink::EmitGauge(std::string_view job, std::string_view event, double value,
                           instrument::KeyValues) {
  impl_->PushName(Impl::CommandKind::Gauge, job, event, Impl::Command{.value = value});
}

void StatsDSink::EmitTiming(std::string_view job, std::string_view event, std::int64_t nanos,
                            instrument::KeyValues) {
  impl_->PushName(Impl::CommandKind::Timing, job, event, Impl::Command{.nanos = nanos});
}

void StatsDSink::Drain() {
  // Held until the loop answers, so another Drain or a Stop waits its turn.
  std::lock_guard lock(impl_->stop_mutex);
  // After a Stop no thread is left to release drain_done, so waiting for it would never end.
  if (impl_->stopped) return;
  impl_->PushControl(Impl::CommandKind::Drain);
  impl_->drain_done.acquire();
}

void StatsDSink::Stop() {
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Commands ahead of this one are still processed, but Loop then returns without a Flush, so
  // lines left in the buffer are not sent.
  impl_->PushControl(Impl::CommandKind::Stop);
  impl_->loop.join();
}

std::uint64_t StatsDSink::DroppedCount() const {
  return impl_->dropped.load(std::memory_order_relaxed);
}

Result<std::unique_ptr<StatsDSink>> NewStatsDSink(std::string_view address,
                                                  std::optional<StatsDSinkOptions> options) {
  auto udp = UdpSender::Open(address);
  // A bad address returns here, before any thread exists.
  if (!udp) return std::unexpected(udp.error());
  auto impl =
      std::make_unique<StatsDSink::Impl>(options.value_or(StatsDSinkOptions{}), std::move(*udp));
  // The thread keeps this plain pointer. It stays valid when the unique_ptr moves, and the sink's
  // destructor joins the thread before the Impl goes.
  StatsDSink::Impl* raw = impl.get();
  raw->loop = std::thread([raw] { raw->Loop(); });
  return std::unique_ptr<StatsDSink>(new StatsDSink(std::move(impl)));
}

}  // namespace orv::platform::statsd
