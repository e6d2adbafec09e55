#pragma once
// Raw deflate (RFC 1951, no header) in both directions of an RPC connection: the writer
// compresses at the fastest level and sync-flushes at every flush point, so that the peer can
// decode everything sent so far; the reader inflates what arrives in bounded pieces.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::rpc {

class DeflateWriter {
 public:
  DeflateWriter();
  ~DeflateWriter();
  DeflateWriter(const DeflateWriter&) = delete;
  DeflateWriter& operator=(const DeflateWriter&) = delete;

  // Compresses `plain` onto `out`, ending with a sync flush.
  Status WriteFlushed(std::string_view plain, std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class InflateReader {
 public:
  InflateReader();
  ~InflateReader();
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  // Inflates `compressed`, handing the output on in pieces of at most 64 KiB; a piece the
  // callback refuses ends the call with its error. A stream that cannot be inflated, or that
  // goes on after its final block, is an error.
  Status Feed(std::string_view compressed, const std::function<Status(std::string_view)>& plain);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orv::gatewaylib::rpc
