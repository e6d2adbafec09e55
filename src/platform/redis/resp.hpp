#pragma once
// RESP2 wire format: request encoding and an incremental reply reader.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis/reply.hpp"

namespace orv::platform::redis {

// Appends `command` to `out` as a RESP array of bulk strings.
void AppendCommand(std::string& out, const Command& command);
// The same for a command whose arguments are seen where they lie.
void AppendCommand(std::string& out, std::initializer_list<std::string_view> command);

// An argument sent as one that lies in two pieces (a key's prefix and its name, say), so that
// they need not be joined first. One piece converts to it.
struct SplitArgument {
  std::string_view head;
  std::string_view tail;

  SplitArgument(std::string_view whole) : head(whole) {}
  SplitArgument(const char* whole) : head(whole) {}
  SplitArgument(std::string_view head, std::string_view tail) : head(head), tail(tail) {}
  std::size_t size() const { return head.size() + tail.size(); }
};
// The same for a command some of whose arguments lie in two pieces.
void AppendSplitCommand(std::string& out, std::initializer_list<SplitArgument> command);

// Reads replies from a byte stream that arrives in pieces. Arrays already started are kept
// between calls, so the caller may drop the bytes that a call reports as consumed.
class RespReader {
 public:
  enum class Status { Done, NeedMore, Error };

  // Bulk strings above this size are refused as a protocol error (the server's own limit).
  static constexpr std::size_t kMaxBulk = 512u * 1024 * 1024;
  // Status and error lines longer than this are refused: a RESP peer never sends them.
  static constexpr std::size_t kMaxLine = 64 * 1024;
  static constexpr std::size_t kMaxDepth = 64;

  // Parses from the front of `in`. Done: `out` holds one whole reply. NeedMore: more bytes are
  // needed. Error: `error` says why; the stream is unusable. `consumed` is set in every case.
  Status Parse(std::string_view in, std::size_t& consumed, Reply& out, std::string& error);

  void Reset() { stack_.clear(); }

 private:
  struct Frame {
    Reply array;
    std::size_t remaining = 0;
  };
  std::vector<Frame> stack_;
};

}  // namespace orv::platform::redis
