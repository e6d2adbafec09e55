#pragma once
// The records Jaeger's agents and collectors take (the public jaeger.thrift): spans with typed
// tags and timed logs, the process that made them, and a batch of spans of one process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::jaeger {

struct Tag {
  enum class Kind : std::int32_t { kString = 0, kDouble = 1, kBool = 2, kLong = 3, kBinary = 4 };
  std::string key;
  Kind kind = Kind::kString;
  std::string text;  // kString, kBinary
  double real = 0;
  bool flag = false;
  std::int64_t number = 0;

  static Tag String(std::string key, std::string value);
  static Tag Double(std::string key, double value);
  static Tag Bool(std::string key, bool value);
  static Tag Long(std::string key, std::int64_t value);
};

struct Log {
  std::int64_t timestamp = 0;  // microseconds since the Unix epoch
  std::vector<Tag> fields;
};

struct Span {
  std::uint64_t trace_id_low = 0;
  std::uint64_t trace_id_high = 0;
  std::uint64_t span_id = 0;
  std::uint64_t parent_span_id = 0;  // 0 for a trace's first span
  std::string operation_name;
  std::int32_t flags = 0;       // 1 sampled, 2 debug
  std::int64_t start_time = 0;  // microseconds since the Unix epoch
  std::int64_t duration = 0;    // microseconds
  std::vector<Tag> tags;
  std::vector<Log> logs;
};

struct Process {
  std::string service_name;
  std::vector<Tag> tags;
};

// What the reporter counts and sends along with each batch.
struct ClientStats {
  std::int64_t full_queue_dropped_spans = 0;
  std::int64_t too_large_dropped_spans = 0;
  std::int64_t failed_to_emit_spans = 0;
};

struct Batch {
  Process process;
  std::vector<Span> spans;
  std::optional<std::int64_t> seq_no;
  std::optional<ClientStats> stats;
};

// The agent's datagram: the compact protocol's one-way call "emitBatch" with the batch.
std::string EncodeAgentBatch(const Batch& batch, std::int32_t seqid);
// The collector's request body: the batch alone, in the binary protocol.
std::string EncodeCollectorBatch(const Batch& batch);
// How many bytes one span adds to an agent datagram.
std::size_t AgentSpanSize(const Span& span);

}  // namespace orv::platform::jaeger
