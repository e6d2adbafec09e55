// The steps of answering GET /api/apis/<id> for one stored definition, apart from the request
// path: the stored bytes read into the record (straight, and through a Document as before),
// and the answer written as JSON. Each step is one function of its own (StepReadInPlace,
// StepReadThroughDocument, StepWriteAnswer), so that callgrind can count it alone:
// step_instructions.sh does, with STEP_ITERATIONS set (every benchmark then runs exactly that
// many iterations).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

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

[[gnu::noinline]] bool StepReadInPlace(const std::string& bytes) {
  ApiDefinition api;
  auto st = docstore::FromBsonBytes(bytes, api);
  benchmark::DoNotOptimize(api);
  return st.has_value();
}

[[gnu::noinline]] bool StepReadThroughDocument(const std::string& bytes) {
  ApiDefinition api;
  auto doc = docstore::DecodeBson(bytes);
  if (!doc) return false;
  auto st = docstore::FromDocument(*doc, api);
  benchmark::DoNotOptimize(api);
  return st.has_value();
}

[[gnu::noinline]] std::size_t StepWriteAnswer(const ApiDefinition& api) {
  std::string out = api.MarshalJSON();
  benchmark::DoNotOptimize(out);
  return out.size();
}

void BM_ReadInPlace(benchmark::State& state) {
  const auto& bytes = StoredBytes();
  state.counters["stored_bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) {
    if (!StepReadInPlace(bytes)) state.SkipWithError("read failed");
  }
}

void BM_ReadThroughDocument(benchmark::State& state) {
  const auto& bytes = StoredBytes();
  for (auto _ : state) {
    if (!StepReadThroughDocument(bytes)) state.SkipWithError("read failed");
  }
}

void BM_WriteAnswer(benchmark::State& state) {
  ApiDefinition api;
  (void)docstore::FromBsonBytes(StoredBytes(), api);
  api.APIDefinition.DecodeFromDB();
  std::size_t size = 0;
  for (auto _ : state) size = StepWriteAnswer(api);
  state.counters["answer_bytes"] = static_cast<double>(size);
}

}  // namespace

int main(int argc, char** argv) {
  const char* fixed = std::getenv("STEP_ITERATIONS");
  for (auto [name, fn] : {std::pair{"BM_ReadInPlace", &BM_ReadInPlace},
                          std::pair{"BM_ReadThroughDocument", &BM_ReadThroughDocument},
                          std::pair{"BM_WriteAnswer", &BM_WriteAnswer}}) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond);
    if (fixed) b->Iterations(std::atoll(fixed));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
