// The steps of answering GET /api/apis/<id> for one stored definition, apart from the request
// path: the stored bytes read into the record (straight, and through a Document as before),
// and the answer written as JSON. Run it under callgrind for instruction counts of each step.
#include <benchmark/benchmark.h>

#include "bench/record/sample_definitions.hpp"
#include "dashboard/apis/store_access.hpp"  // the definition, its stored form and reads
#include "platform/docstore/bson.hpp"

namespace {

namespace docstore = orv::platform::docstore;
using orv::dashboard::apis::ApiDefinition;

// One realistic definition as the store keeps it.
const std::string& StoredBytes() {
  static const std::string bytes = [] {
    ApiDefinition api;
    (void)orv::record::FromJson(orv::bench::SampleDefinitionTexts(1).front(), api.APIDefinition);
    api.APIDefinition.EncodeForDB();
    return docstore::EncodeBson(docstore::ToDocument(api));
  }();
  return bytes;
}

void BM_ReadInPlace(benchmark::State& state) {
  const auto& bytes = StoredBytes();
  for (auto _ : state) {
    ApiDefinition api;
    auto st = docstore::FromBsonBytes(bytes, api);
    if (!st) state.SkipWithError(st.error().message.c_str());
    benchmark::DoNotOptimize(api);
  }
}
BENCHMARK(BM_ReadInPlace)->Unit(benchmark::kMicrosecond);

void BM_ReadThroughDocument(benchmark::State& state) {
  const auto& bytes = StoredBytes();
  for (auto _ : state) {
    ApiDefinition api;
    auto doc = docstore::DecodeBson(bytes);
    auto st = docstore::FromDocument(*doc, api);
    if (!st) state.SkipWithError(st.error().message.c_str());
    benchmark::DoNotOptimize(api);
  }
}
BENCHMARK(BM_ReadThroughDocument)->Unit(benchmark::kMicrosecond);

void BM_WriteAnswer(benchmark::State& state) {
  ApiDefinition api;
  (void)docstore::FromBsonBytes(StoredBytes(), api);
  api.APIDefinition.DecodeFromDB();
  for (auto _ : state) {
    std::string out = api.MarshalJSON();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
