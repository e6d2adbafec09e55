/*
 * Checks how a Stream passes the records of its jobs on to the sinks registered with it.
 * RecordingSink turns each record into one string with its key-value pairs appended, so a test can
 * compare a whole sequence of records at once. Sinks are registered by address and must outlive
 * the jobs that report to them.
 */
#include "lib/instrument/stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orv::instrument {
namespace {

// Writes every record as one line of text.
class RecordingSink : public Sink {
 public:
  std::vector<std::string> lines;
  // Starts below any real duration, so a completion that never arrives fails a lower-bound check.
  std::int64_t last_nanos = -1;

  void EmitComplete(std::string_view job, CompletionStatus status, std::int64_t nanos,
                    KeyValues kvs) override {
    // Kept out of the text because the duration differs from run to run and would break exact
    // comparison.
    last_nanos = nanos;
    Add("complete " + std::string(job) + " " + std::to_string(static_cast<int>(status)), kvs);
  }
  void EmitEvent(std::string_view job, std::string_view event, KeyValues kvs) override {
    Add("event " + std::string(job) + " " + std::string(event), kvs);
  }
  void EmitEventErr(std::string_view job, std::string_view event, std::string_view error,
                    KeyValues kvs) override {
    Add("error " + std::string(job) + " " + std::string(event) + " " + std::string(error), kvs);
  }
  void EmitGauge(std::string_view job, std::string_view event, double value,
                 KeyValues kvs) override {
    Add("gauge " + std::string(job) + " " + std::string(event) + " " + std::to_string(value), kvs);
  }
  void EmitTiming(std::string_view job, std::string_view event, std::int64_t nanos,
                  KeyValues kvs) override {
    Add("timing " + std::string(job) + " " + std::string(event) + " " + std::to_string(nanos), kvs);
  }

 private:
  void Add(std::string line, KeyValues kvs) {
    for (const auto& [k, v] : kvs) {
      line += ' ';
      line += k;
      line += '=';
      line += v;
    }
    lines.push_back(std::move(line));
  }
};

TEST(InstrumentStream, ForwardsEveryRecordToEverySinkInOrder) {
  Stream stream;
  RecordingSink a, b;
  ASSERT_TRUE(stream.AddSink(&a));
  ASSERT_TRUE(stream.AddSink(&b));
  const KeyValue job_pairs[] = {{"host", "dashboard"}};
  const KeyValue own_pairs[] = {{"method", "GET"}};
  auto job = stream.NewJob("SystemAPICall", job_pairs);
  job.Event("GET.api.apis.called", own_pairs);
  job.EventErr("save", "disk full");
  job.Timing("render", 1500);
  job.Gauge("pauses_quantile_min", 0.5);
  job.Complete(CompletionStatus::Junk);
  // The event carries only method=GET: pairs given to the call take the place of the job's. The
  // other calls give none and fall back to host=dashboard. Junk appears as its number, 4, and
  // std::to_string prints 0.5 with six decimals.
  const std::vector<std::string> want = {
      "event SystemAPICall GET.api.apis.called method=GET",
      "error SystemAPICall save disk full host=dashboard",
      "timing SystemAPICall render 1500 host=dashboard",
      "gauge SystemAPICall pauses_quantile_min 0.500000 host=dashboard",
      "complete SystemAPICall 4 host=dashboard",
  };
  EXPECT_EQ(a.lines, want);
  EXPECT_EQ(b.lines, want);
}

TEST(InstrumentStream, CompletionCarriesTheTimeSinceTheJobStarted) {
  Stream stream;
  RecordingSink sink;
  stream.AddSink(&sink);
  auto job = stream.NewJob("Work");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  job.Complete(CompletionStatus::Success);
  // sleep_for waits at least 20 ms, which is 20,000,000 ns. There is no upper bound, since the
  // scheduler may wake the thread late.
  EXPECT_GE(sink.last_nanos, 20'000'000);
}

TEST(InstrumentStream, WithoutSinksNothingIsForwardedAndRemovedSinksHearNothing) {
  Stream stream;
  RecordingSink sink;
  EXPECT_FALSE(stream.HasSinks());
  stream.NewJob("Quiet").Event("nothing");
  ASSERT_TRUE(stream.AddSink(&sink));
  EXPECT_TRUE(stream.HasSinks());
  stream.NewJob("Loud").Event("heard");
  stream.RemoveSink(&sink);
  EXPECT_FALSE(stream.HasSinks());
  stream.NewJob("Quiet").Event("not heard");
  EXPECT_EQ(sink.lines, std::vector<std::string>{"event Loud heard"});
}

TEST(InstrumentStream, RefusesASinkBeyondItsSlots) {
  Stream stream;
  // Sized once, so the addresses handed to the stream stay valid.
  std::vector<RecordingSink> sinks(Stream::kMaxSinks + 1);
  for (std::size_t i = 0; i < Stream::kMaxSinks; ++i) EXPECT_TRUE(stream.AddSink(&sinks[i]));
  EXPECT_FALSE(stream.AddSink(&sinks.back()));
  // Freeing one slot is enough for the refused sink to be accepted.
  stream.RemoveSink(&sinks[0]);
  EXPECT_TRUE(stream.AddSink(&sinks.back()));
}

}  // namespace
}  // namespace orv::instrument
