#pragma once
// A stand-in Jaeger agent (UDP, compact Thrift), collector (HTTP, binary Thrift) and sampling
// server, run as tests/support/jaeger_standin.py with Debian's python3-thrift as the decoder.
//
//   JaegerStandIn jaeger;
//   ... "localAgentHostPort": jaeger.agent_address() ...
//   auto spans = jaeger.WaitForSpans(3);   // decoded spans, with the batch each came in
#include <chrono>
#include <memory>
#include <string>

#include "lib/record/json_text.hpp"
#include "tests/support/python_fake.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::test_support {

// A Thrift struct decoded by python3-thrift's readers of the protocol (compact or binary),
// fields named by number: {"value": {...}, "rest": bytes left over}, with "call", "type" and
// "seqid" of the message envelope when `message`.
record::Json DecodeThriftWithPython(const std::string& bytes, bool compact, bool message);

class JaegerStandIn {
 public:
  JaegerStandIn();

  std::string agent_address() const { return "127.0.0.1:" + std::to_string(agent_port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  // What GET /sampling answers from now on.
  void SetSamplingAnswer(const record::Json& answer);

  // Everything received so far, in order (see the script for the records' forms).
  record::Json Received() const;
  // Waits until the batches received hold at least `count` spans (or `limit` passes); gives
  // every span, each with "via" (agent or collector) and "process" of its batch added.
  record::Json WaitForSpans(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  TempDir dir_;
  std::unique_ptr<PythonFake> process_;
  int agent_port_ = 0;
  int http_port_ = 0;
};

}  // namespace orv::test_support
