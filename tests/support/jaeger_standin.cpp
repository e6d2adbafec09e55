/*
 * Drives the Python script and exchanges data with it through files in a temporary directory. The
 * script's ports are read from ports.json at construction, SetSamplingAnswer writes sampling.json,
 * and Received reads received.jsonl, which WaitForSpans polls. DecodeThriftWithPython stands
 * apart: it runs the same script once for a single value.
 */
#include "tests/support/jaeger_standin.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/record/json_text.hpp"
#include "tests/support/program.hpp"

namespace orv::test_support {
namespace {

using record::Json;

// A file that is not there yet gives empty text, which Received turns into an empty array.
std::string StandInFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Json DecodeThriftWithPython(const std::string& bytes, bool compact, bool message) {
  TempDir dir;
  const std::string path = dir.path() + "/value.thrift";
  // The temporary stream closes at the end of this statement, so the bytes are on file before
  // Python starts.
  std::ofstream(path, std::ios::binary) << bytes;
  std::vector<std::string> args = {FindSupportScript("jaeger_standin.py"), "--decode",
                                   compact ? "compact" : "binary", path};
  if (message) args.push_back("--message");
  auto run = test::RunProgram("/usr/bin/python3", args);
  // A failed decode comes back as a value with the script's error output, not as an exception.
  if (run.status != 0) return Json{{"error", run.err}};
  return record::ParseJsonOrThrow<Json>(run.out);
}

JaegerStandIn::JaegerStandIn() {
  process_ =
      std::make_unique<PythonFake>("jaeger_standin.py", std::vector<std::string>{dir_.path()});
  // Relies on ports.json being complete once the PythonFake constructor has returned.
  Json ports = record::ParseJsonOrThrow<Json>(StandInFile(dir_.path() + "/ports.json"));
  agent_port_ = ports["agent"].get<int>();
  http_port_ = ports["http"].get<int>();
}

void JaegerStandIn::SetSamplingAnswer(const Json& answer) {
  const std::string path = dir_.path() + "/sampling.json";
  std::ofstream(path + ".tmp") << record::DumpJson(answer);
  // Renaming within one directory replaces the file in one step, so a reader sees the old answer
  // or the new one, never half of it.
  std::filesystem::rename(path + ".tmp", path);
}

Json JaegerStandIn::Received() const {
  Json all = Json::array();
  std::istringstream lines(StandInFile(dir_.path() + "/received.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) all.push_back(record::ParseJsonOrThrow<Json>(line));
  }
  return all;
}

// May give more or fewer spans than count: two batches of 2 satisfy a count of 3 with 4 spans, and
// at the limit whatever has arrived is returned. The time is checked after reading, so even a zero
// limit reads once.
Json JaegerStandIn::WaitForSpans(std::size_t count, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    Json spans = Json::array();
    for (const auto& record : Received()) {
      // Records without a batch of spans are passed over and do not count.
      if (!record.contains("batch") || !record["batch"].contains("spans")) continue;
      for (Json span : record["batch"]["spans"]) {
        span["via"] = record["via"];
        span["process"] = record["batch"].value("process", Json::object());
        spans.push_back(std::move(span));
      }
    }
    if (spans.size() >= count || std::chrono::steady_clock::now() >= until) return spans;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orv::test_support
