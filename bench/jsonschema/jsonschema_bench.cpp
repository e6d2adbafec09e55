// Validates documents against a schema in a timed loop and prints nanoseconds per operation:
//
//   orv_bench_jsonschema <schema.json> <valid.json> <invalid.json> <milliseconds>
//
// Four figures, one per line as "<case> <CPU ns per op>": validating an already decoded valid and
// invalid document, and decoding plus validating the texts. The schema is compiled once.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/linter.hpp"
#include "jsonschema/decode.hpp"
#include "jsonschema/loader.hpp"
#include "jsonschema/schema.hpp"

namespace {

using namespace orv::jsonschema;

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// CPU time of this process in ns: the figure that other load on the machine disturbs least.
double CpuNanos() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Runs `op` repeatedly for about `ms` milliseconds of CPU time; returns CPU ns per call.
template <class F>
double Time(int ms, F op) {
  long long calls = 0;
  std::size_t sink = 0;
  double start = CpuNanos();
  double until = start + ms * 1e6;
  double now = start;
  while (now < until) {
    for (int i = 0; i < 64; ++i) sink += op();
    calls += 64;
    now = CpuNanos();
  }
  if (sink == 42) std::puts("");
  return (now - start) / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s schema valid invalid milliseconds\n", argv[0]);
    return 2;
  }
  orv::cli::AddFormats(FormatCheckers());
  auto schema = Schema::New(*NewStringLoader(ReadAll(argv[1])));
  if (!schema) {
    std::fprintf(stderr, "schema: %s\n", schema.error().message.c_str());
    return 1;
  }
  std::string valid_text = ReadAll(argv[2]);
  std::string invalid_text = ReadAll(argv[3]);
  auto valid = std::make_shared<const Value>(*DecodeJson(valid_text));
  auto invalid = std::make_shared<const Value>(*DecodeJson(invalid_text));
  int ms = std::atoi(argv[4]);

  std::size_t valid_errors = (*schema)->ValidateDocument(valid).Errors().size();
  std::size_t invalid_errors = (*schema)->ValidateDocument(invalid).Errors().size();
  if (valid_errors != 0 || invalid_errors == 0) {
    std::fprintf(stderr, "unexpected results: %zu and %zu errors\n", valid_errors, invalid_errors);
    return 1;
  }
  std::printf("errors_in_invalid %zu\n", invalid_errors);
  std::printf("validate_valid %.1f\n",
              Time(ms, [&] { return (*schema)->ValidateDocument(valid).Errors().size(); }));
  std::printf("validate_invalid %.1f\n",
              Time(ms, [&] { return (*schema)->ValidateDocument(invalid).Errors().size(); }));
  std::printf("parse_validate_valid %.1f\n", Time(ms, [&] {
                auto doc = std::make_shared<const Value>(*DecodeJson(valid_text));
                return (*schema)->ValidateDocument(doc).Errors().size();
              }));
  std::printf("parse_validate_invalid %.1f\n", Time(ms, [&] {
                auto doc = std::make_shared<const Value>(*DecodeJson(invalid_text));
                return (*schema)->ValidateDocument(doc).Errors().size();
              }));
  return 0;
}
