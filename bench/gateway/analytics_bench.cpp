// Encoding one analytics record as the writer stores it: MessagePack alone, and with the
// writer's completion (key hash, tags, paths) first.
#include <benchmark/benchmark.h>

#include "gatewaylib/analytics/completion.hpp"
#include "gatewaylib/analytics/msgpack_encode.hpp"

namespace {

using namespace orv::gatewaylib::analytics;

// Builds the sample both benchmarks share. The calendar fields are constants and don't follow
// TimeStamp, which is read from the clock, so only TimeStamp and ExpireAt differ from run to run.
AnalyticsRecord Typical() {
  AnalyticsRecord r;
  r.Method = "GET";
  r.Host = "api.example.com";
  r.Path = "/orders/{id}";
  r.RawPath = "/orders/12345";
  r.UserAgent = "curl/7.88.1";
  r.Day = 17;
  r.Month = 12;
  r.Year = 2026;
  r.Hour = 16;
  r.ResponseCode = 200;
  r.APIKey = "5fe46761b399ad396aaf492f9dae1347";
  r.TimeStamp = orv::record::Time::Now();
  r.APIVersion = "Non Versioned";
  r.APIName = "Orders";
  r.APIID = "8a7d3c2b1e0f4a5b9c6d7e8f9a0b1c2d";
  r.OrgID = "5e9d9544a1dcd60001d0ed20";
  r.RequestTime = 12;
  r.Latency = {12, 9};
  r.IPAddress = "203.0.113.7";
  r.Geo.Country.ISOCode = "GB";
  r.Geo.City.Names = {{"en", "London"}, {"de", "London"}};
  r.Geo.Location = {51.5142, -0.0931, "Europe/London"};
  r.Tags = {"pol-1", "dev-42"};
  // Derived from TimeStamp, so it must stay below that assignment; the record expires one hour
  // after it was made.
  r.ExpireAt = r.TimeStamp.AddSeconds(3600);
  return r;
}

void BM_EncodeRecord(benchmark::State& state) {
  AnalyticsRecord r = Typical();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string encoded = EncodeMsgPack(r);
    // Adds up over the whole loop, because SetBytesProcessed takes the total of the run and not
    // the size of one record.
    bytes += encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeRecord);

void BM_CompleteAndEncodeRecord(benchmark::State& state) {
  orv::gatewaylib::config::Config conf;
  const AnalyticsRecord typical = Typical();
  for (auto _ : state) {
    // CompleteRecord works on the record in place, so each pass starts from a fresh copy of the
    // uncompleted one. The copy is inside the loop and is timed too.
    AnalyticsRecord r = typical;
    CompleteRecord(r, conf);
    benchmark::DoNotOptimize(EncodeMsgPack(r));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompleteAndEncodeRecord);

}  // namespace

BENCHMARK_MAIN();
