// Decoding and encoding through the record codec, against a plain nlohmann parse and dump of
// the same texts: a large configuration, and 1,000 API definitions (JSON, and the stored BSON
// form with the database codec). Prints the ratios codec / plain at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/record/sample_definitions.hpp"
#include "config/config.hpp"
#include "gatewaylib/apidef/api_definition.hpp"
#include "platform/docstore/bson.hpp"
#include "platform/docstore/record_codec.hpp"

namespace {

using orv::config::Config;
using orv::config::Json;

// Builds the configuration both config benchmarks read. The index is part of each map key, so the
// 500 passes add 500 separate entries per map: i = 3 sets host "redis-3.internal" to "6382".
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
    // nlohmann makes an object of a brace list whose items are all pairs starting with a string,
    // and an array of other lists. So `nested` becomes an object and the three strings of `tags`
    // an array.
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
  // Indented output makes the parsers step over whitespace too, in both the codec and the plain
  // benchmark.
  return orv::record::ToIndentedJson(c);
}

// Built on the first call and kept. The benchmarks call this before their timed loop, so building
// the text is not measured.
const std::string& Text() {
  static const std::string text = LargeConfigText();
  return text;
}

void BM_CodecDecodeEncode(benchmark::State& state) {
  const auto& text = Text();
  for (auto _ : state) {
    // A fresh record each pass keeps values of the previous decode out; making and destroying it
    // counts in the measured time.
    Config c;
    auto st = orv::record::FromJson(text, c);
    // An error ends the loop only at the next pass, so the encode below still runs once. The
    // reporter then leaves the run out of the ratio.
    if (!st) state.SkipWithError(st.error().message.c_str());
    std::string out = orv::record::ToJson(c);
    benchmark::DoNotOptimize(out);
  }
  // Counts the input text only, not the output, so the plain benchmark's byte rate has the same
  // base.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodecDecodeEncode)->Unit(benchmark::kMicrosecond);

// The baseline: the same text goes through a generic JSON tree, with no typed record in between.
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

using orv::gatewaylib::apidef::APIDefinition;
namespace docstore = orv::platform::docstore;

// One benchmark iteration handles this whole set, so the times shown are per 1,000 definitions,
// not per definition.
constexpr int kDefinitions = 1000;

const std::vector<std::string>& DefinitionTexts() {
  static const std::vector<std::string> texts = orv::bench::SampleDefinitionTexts(kDefinitions);
  return texts;
}

std::int64_t TotalBytes(const std::vector<std::string>& texts) {
  std::int64_t n = 0;
  for (const auto& t : texts) n += static_cast<std::int64_t>(t.size());
  return n;
}

// The stored documents of the same definitions, as BSON bytes.
const std::vector<std::string>& DefinitionDocuments() {
  // Each text is decoded into a record, put into its database form and only then written as BSON,
  // the order the timed loop uses when it writes back.
  static const std::vector<std::string> docs = [] {
    std::vector<std::string> out;
    for (const auto& text : DefinitionTexts()) {
      APIDefinition def;
      (void)orv::record::FromJson(text, def);
      def.EncodeForDB();
      out.push_back(docstore::EncodeBson(docstore::ToDocument(def)));
    }
    return out;
  }();
  return docs;
}

void BM_DefinitionsJsonCodec(benchmark::State& state) {
  const auto& texts = DefinitionTexts();
  for (auto _ : state) {
    for (const auto& text : texts) {
      APIDefinition def;
      auto st = orv::record::FromJson(text, def);
      if (!st) state.SkipWithError(st.error().message.c_str());
      std::string out = orv::record::ToJson(def);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes(texts));
}
BENCHMARK(BM_DefinitionsJsonCodec)->Unit(benchmark::kMillisecond);

// Reading a stored definition and writing it back: BSON bytes, the record, the database codec.
void BM_DefinitionsBsonCodec(benchmark::State& state) {
  const auto& docs = DefinitionDocuments();
  for (auto _ : state) {
    for (const auto& bytes : docs) {
      auto doc = docstore::DecodeBson(bytes);
      APIDefinition def;
      auto st = docstore::FromDocument(*doc, def);
      if (!st) state.SkipWithError(st.error().message.c_str());
      def.DecodeFromDB();
      def.EncodeForDB();
      std::string out = docstore::EncodeBson(docstore::ToDocument(def));
      benchmark::DoNotOptimize(out);
    }
  }
  // These are BSON bytes, so this byte rate has another base than the JSON benchmarks; the closing
  // ratio compares times instead.
  state.SetBytesProcessed(state.iterations() * TotalBytes(docs));
}
BENCHMARK(BM_DefinitionsBsonCodec)->Unit(benchmark::kMillisecond);

// The baseline for both definition codecs. The BSON ratio therefore sets a BSON round trip against
// a JSON parse and dump.
void BM_DefinitionsPlainParseDump(benchmark::State& state) {
  const auto& texts = DefinitionTexts();
  for (auto _ : state) {
    for (const auto& text : texts) {
      Json j = Json::parse(text);
      std::string out = j.dump();
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes(texts));
}
BENCHMARK(BM_DefinitionsPlainParseDump)->Unit(benchmark::kMillisecond);

// Reports as usual and remembers each run's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only when standard output is a terminal, which keeps escape codes out of
  // redirected output.
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Skips aggregate rows such as mean and median, which repetitions add, and runs that ended
      // in SkipWithError.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // Keyed by the bare function name, so with repetitions the last run wins. The time is in
        // the benchmark's own unit; a ratio holds only because both of its sides register the same
        // one.
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Runs after the last benchmark. The names looked up must match the registered functions; a
  // benchmark left out by a filter has no entry, and its ratio is not printed.
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto codec = times_.find("BM_CodecDecodeEncode");
    auto plain = times_.find("BM_PlainParseDump");
    // The check above zero guards the division. For example, 900 us for the codec and 300 us for
    // plain print 3.00x.
    if (codec != times_.end() && plain != times_.end() && plain->second > 0) {
      std::printf("config text: %zu bytes; codec / plain parse+dump = %.2fx\n", Text().size(),
                  codec->second / plain->second);
    }
    auto defs_plain = times_.find("BM_DefinitionsPlainParseDump");
    if (defs_plain == times_.end() || defs_plain->second <= 0) return;
    for (const char* name : {"BM_DefinitionsJsonCodec", "BM_DefinitionsBsonCodec"}) {
      auto t = times_.find(name);
      if (t == times_.end()) continue;
      std::printf("%d definitions (%lld JSON bytes): %s / plain parse+dump = %.2fx\n", kDefinitions,
                  static_cast<long long>(TotalBytes(DefinitionTexts())), name,
                  t->second / defs_plain->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the flags it knows out of argv, so the next check sees only what is left over.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
