// Decoding and encoding a large configuration through the record codec, against a plain
// nlohmann parse and dump of the same text. Prints the ratio codec / plain at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "config/config.hpp"

namespace {

using orv::config::Config;
using orv::config::Json;

std::string LargeConfigText() {
  Config c;
  c.ListenPort = 3000;
  c.MongoURL = "mongodb://db.internal:27017/orv_analytics";
  c.PageSize = 10;
  for (int i = 0; i < 500; ++i) {
    auto n = std::to_string(i);
    c.Hosts["redis-" + n + ".internal"] = std::to_string(6379 + i);
    c.RedisAddrs.push_back("redis-" + n + ".internal:" + std::to_string(6379 + i));
    c.HostConfig.PortalDomains["portal-" + n + ".example.com"] = "5e9d9544a1dcd60001d0ed2" + n;
    c.UI.Languages["lang-" + n] = "Language number " + n + " <&>";
    c.EmailBackend.Settings["setting_" + n] = "value " + n;
    c.HttpServerOptions.Certificates.push_back({"host-" + n + ".example.com",
                                                "/etc/orv/certs/host-" + n + ".pem",
                                                "/etc/orv/keys/host-" + n + ".key"});
    c.HttpServerOptions.CipherSuites.push_back("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
    Json option = {{"enabled", i % 2 == 0},
                   {"label", "Option " + n},
                   {"weight", i * 1.5},
                   {"tags", {"a", "b", n}},
                   {"nested", {{"depth", i}, {"path", "/x/" + n}}}};
    c.UI.LoginPage["opt_" + n] = option;
    c.UI.Nav["nav_" + n] = option;
    c.UI.Designer["d_" + n] = option;
  }
  c.SSOPermissionDefaults = {{"apis", "read"}, {"keys", "write"}, {"users", "admin"}};
  return orv::record::ToIndentedJson(c);
}

const std::string& Text() {
  static const std::string text = LargeConfigText();
  return text;
}

void BM_CodecDecodeEncode(benchmark::State& state) {
  const auto& text = Text();
  for (auto _ : state) {
    Config c;
    auto st = orv::record::FromJson(text, c);
    if (!st) state.SkipWithError(st.error().message.c_str());
    std::string out = orv::record::ToJson(c);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodecDecodeEncode)->Unit(benchmark::kMicrosecond);

void BM_PlainParseDump(benchmark::State& state) {
  const auto& text = Text();
  for (auto _ : state) {
    Json j = Json::parse(text);
    std::string out = j.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainParseDump)->Unit(benchmark::kMicrosecond);

// Reports as usual and remembers each run's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto codec = times_.find("BM_CodecDecodeEncode");
    auto plain = times_.find("BM_PlainParseDump");
    if (codec != times_.end() && plain != times_.end() && plain->second > 0) {
      std::printf("config text: %zu bytes; codec / plain parse+dump = %.2fx\n", Text().size(),
                  codec->second / plain->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
