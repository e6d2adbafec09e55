/*
 * Runs the sink against a UDP listener and compares the text that arrives with the expected lines.
 * Where a test needs its lines at a known moment it calls Drain, which returns only after they are
 * sent; others rely on the timed flush or show that nothing comes. To fill the queue in a
 * repeatable way, one test holds the loop thread inside a sanitiser of its own.
 */
#include "platform/statsd/sink.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <thread>

#include "platform/statsd/metric_text.hpp"
#include "tests/support/udp_listener.hpp"

namespace orv::platform::statsd {
namespace {

using instrument::CompletionStatus;
using test_support::UdpListener;

std::unique_ptr<StatsDSink> MakeSink(const UdpListener& listener,
                                     std::optional<StatsDSinkOptions> options = std::nullopt) {
  auto sink = NewStatsDSink(listener.address(), std::move(options));
  EXPECT_TRUE(sink.has_value()) << sink.error().message;
  return std::move(*sink);
}

// The text of everything the listener got, once `datagrams` have arrived.
std::string Received(UdpListener& listener, std::size_t datagrams = 1) {
  std::string all;
  for (const auto& d : listener.WaitFor(datagrams)) all += d;
  return all;
}

TEST(StatsDSink, WritesTheLinesOfEachRecord) {
  const struct {
    const char* name;
    std::function<void(StatsDSink&)> emit;
    std::string_view want;
  } cases[] = {
      {"event", [](StatsDSink& s) { s.EmitEvent("SystemAPICall", "GET.api.apis.called", {}); },
       "dash.GET.api.apis.called:1|c\ndash.SystemAPICall.GET.api.apis.called:1|c\n"},
      {"event error", [](StatsDSink& s) { s.EmitEventErr("Job", "save", "disk full", {}); },
       "dash.save.error:1|c\ndash.Job.save.error:1|c\n"},
      {"timing", [](StatsDSink& s) { s.EmitTiming("Job", "render", 1'234'567, {}); },
       "dash.render:1.23|ms\ndash.Job.render:1.23|ms\n"},
      {"gauge", [](StatsDSink& s) { s.EmitGauge("GCActivity", "pauses_quantile_50", 5321.5, {}); },
       "dash.pauses_quantile_50:5321.50|g\ndash.GCActivity.pauses_quantile_50:5321.50|g\n"},
      {"completion",
       [](StatsDSink& s) {
         // 12.7 ms is above the 10 ms limit, so the remainder is dropped and the line says 12.
         s.EmitComplete("SystemAPICall", CompletionStatus::Success, 12'700'000, {});
       },
       "dash.SystemAPICall.success:12|ms\n"},
      {"validation error",
       [](StatsDSink& s) { s.EmitComplete("Job", CompletionStatus::ValidationError, 0, {}); },
       "dash.Job.validation_error:0.00|ms\n"},
      {"unnamed status",
       [](StatsDSink& s) {
         // 9 lies outside the named statuses, so no status part follows the job.
         s.EmitComplete("Job", static_cast<CompletionStatus>(9), 10'000'000, {});
       },
       "dash.Job:10|ms\n"},
      {"route pattern",
       [](StatsDSink& s) { s.EmitEvent("SystemAPICall", "GET.api.apis.:apiId.called", {}); },
       "dash.GET.api.apis.$apiId.called:1|c\ndash.SystemAPICall.GET.api.apis.$apiId.called:1|c\n"},
      {"two dots", [](StatsDSink& s) { s.EmitEvent("SystemAPICall", "GET.api.apis..called", {}); },
       "dash.GET.api.apis..called:1|c\ndash.SystemAPICall.GET.api.apis..called:1|c\n"},
  };
  for (const auto& c : cases) {
    // A new listener and sink for each case, so no line of one case can show up in the next.
    UdpListener listener;
    auto sink = MakeSink(listener, StatsDSinkOptions{.Prefix = "dash"});
    c.emit(*sink);
    sink->Drain();
    EXPECT_EQ(Received(listener), c.want) << c.name;
  }
}

// The completion line is in every row, because the skip flags do not apply to completions.
TEST(StatsDSink, PrefixAndSkipFlagsShapeTheKeys) {
  const struct {
    const char* name;
    std::optional<StatsDSinkOptions> options;
    std::string_view want;
  } cases[] = {
      {"no options", std::nullopt, "a$b:1|c\nJob.a$b:1|c\nJob.success:0.00|ms\n"},
      {"prefix with a blank", StatsDSinkOptions{.Prefix = "my app"},
       "my$app.a$b:1|c\nmy$app.Job.a$b:1|c\nmy$app.Job.success:0.00|ms\n"},
      {"no top level", StatsDSinkOptions{.SkipTopLevelEvents = true},
       "Job.a$b:1|c\nJob.success:0.00|ms\n"},
      {"no nested", StatsDSinkOptions{.SkipNestedEvents = true}, "a$b:1|c\nJob.success:0.00|ms\n"},
      {"neither", StatsDSinkOptions{.SkipNestedEvents = true, .SkipTopLevelEvents = true},
       "Job.success:0.00|ms\n"},
      {"own sanitiser",
       StatsDSinkOptions{
           .SanitizationFunc = [](std::string& out, std::string_view part) { out.append(part); }},
       "a/b:1|c\nJob.a/b:1|c\nJob.success:0.00|ms\n"},
  };
  for (const auto& c : cases) {
    UdpListener listener;
    auto sink = MakeSink(listener, c.options);
    // The slash is outside the key alphabet: the default sanitiser gives "a$b", while the row with
    // its own keeps "a/b".
    sink->EmitEvent("Job", "a/b", {});
    sink->EmitComplete("Job", CompletionStatus::Success, 0, {});
    sink->Drain();
    EXPECT_EQ(Received(listener), c.want) << c.name;
  }
}

TEST(StatsDSink, PacksLinesIntoDatagramsOfAtMost1440Bytes) {
  UdpListener listener;
  // With nested keys off each event makes one line, so the datagram sizes can be counted from the
  // event names alone.
  auto sink = MakeSink(listener, StatsDSinkOptions{.SkipNestedEvents = true});
  // Each line is the event name, ":1|c" and a line feed: 100 bytes.
  const std::string event(95, 'e');
  for (int i = 0; i < 15; ++i) sink->EmitEvent("Job", event, {});
  // 1441 bytes as a line: never sent.
  sink->EmitEvent("Job", std::string(1436, 'x'), {});
  // Exactly 1440 bytes: a datagram of its own.
  sink->EmitEvent("Job", std::string(1435, 'y'), {});
  sink->Drain();
  const auto datagrams = listener.WaitFor(3);
  ASSERT_EQ(datagrams.size(), 3u);
  // 14 lines fill 1400 bytes; the 15th would overflow, so the first datagram goes before it.
  EXPECT_EQ(datagrams[0].size(), 1400u);
  // The 1441-byte line is refused before it touches the buffer. The 15th event line therefore
  // stays there until the 1440-byte line, which needs a whole datagram, pushes it out.
  EXPECT_EQ(datagrams[1], event + ":1|c\n");
  std::string longest(1435, 'y');
  longest += ":1|c\n";
  EXPECT_EQ(datagrams[2], longest);
}

// Nothing here calls Drain and one short line does not fill a datagram, so only the timed flush
// can send it.
TEST(StatsDSink, SendsWithoutADrainAtTheNextFlush) {
  UdpListener listener;
  auto sink = MakeSink(listener);
  sink->EmitEvent("Job", "tick", {});
  EXPECT_TRUE(listener.WaitForLine("Job.tick:1|c"));
}

TEST(StatsDSink, DropsAndCountsWhatAFullQueueCannotTake) {
  UdpListener listener;
  // Both latches are declared before the sink and so outlive its thread, which uses them through
  // the sanitiser.
  std::latch loop_busy(1);
  std::latch release(1);
  // Events write no lines with both flags; only the completion and the report do.
  StatsDSinkOptions options{.Prefix = "dash", .SkipNestedEvents = true, .SkipTopLevelEvents = true};
  // The loop renders the key of the job "Hold" first and stays there until released.
  options.SanitizationFunc = [&](std::string& out, std::string_view part) {
    // Building the sink also calls this, for the parts of the drop counter's key, but those are
    // not "Hold" and do not block. The key is kept once rendered, so the loop stops here only
    // once.
    if (part == "Hold") {
      loop_busy.count_down();
      release.wait();
    }
    SanitizeKey(out, part);
  };
  auto sink = MakeSink(listener, options);
  sink->EmitComplete("Hold", CompletionStatus::Success, 0, {});
  // From here the completion has left the queue and the loop pops nothing, so all 8192 cells are
  // free for the flood.
  loop_busy.wait();
  constexpr int kExtra = 100;
  for (std::size_t i = 0; i < kQueueCapacity + kExtra; ++i) sink->EmitEvent("Job", "flood", {});
  // 8292 pushes into 8192 free cells leave exactly 100 refused.
  EXPECT_EQ(sink->DroppedCount(), static_cast<std::uint64_t>(kExtra));
  // Must come before Drain, whose command needs the loop to make room in the full queue.
  release.count_down();
  sink->Drain();
  // The accepted flood events write no lines, and the flush adds the drop report behind the
  // completion, in the same datagram.
  EXPECT_EQ(Received(listener), "dash.Hold.success:0.00|ms\ndash.StatsDSink.dropped:100|c\n");
}

TEST(StatsDSink, KeepsEveryRecordOfConcurrentEmitters) {
  UdpListener listener;
  // One line per event, so the count of a line equals the number of events emitted under that
  // name.
  auto sink = MakeSink(listener, StatsDSinkOptions{.SkipTopLevelEvents = true});
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;  // all of them fit in the queue even if the loop stalls
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&sink, t] {
        // A name of its own for each thread, so a lost or repeated record can be traced to its
        // emitter.
        const std::string event = fmt::format("e{}", t);
        for (int i = 0; i < kEach; ++i) sink->EmitEvent("Job", event, {});
      });
    }
  }
  sink->Drain();
  EXPECT_EQ(sink->DroppedCount(), 0u);
  // Each line is "Job.eN:1|c": 11 bytes with its line feed, 130 to a datagram.
  const std::size_t want_datagrams = (kThreads * kEach + 129) / 130;
  listener.WaitFor(want_datagrams);
  std::map<std::string, int> counts;
  for (const auto& line : listener.Lines()) ++counts[line];
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(counts["Job.e" + std::to_string(t) + ":1|c"], kEach) << t;
  }
  // No line other than the four expected ones, which would show up here if two records were ever
  // mixed.
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(kThreads));
}

TEST(StatsDSink, SendsNothingAfterStop) {
  UdpListener listener;
  auto sink = MakeSink(listener);
  sink->Stop();
  // The queue has room and takes it, but no thread is left to pop it.
  sink->EmitEvent("Job", "late", {});
  sink->Drain();  // returns at once: nothing reads the queue any more
  // A repeated Stop finds the sink stopped and returns; the destructor makes one more such call.
  sink->Stop();
  // Longer than a flush period.
  EXPECT_TRUE(listener.WaitFor(1, std::chrono::milliseconds(300)).empty());
}

TEST(StatsDSink, RefusesAnAddressItCannotResolve) {
  // In turn: no port, a port that is not a number, and an IPv6 address without its closing
  // bracket.
  for (const char* address : {"localhost", "127.0.0.1:notaport", "[::1:8125"}) {
    auto sink = NewStatsDSink(address);
    EXPECT_FALSE(sink.has_value()) << address;
  }
}

}  // namespace
}  // namespace orv::platform::statsd
