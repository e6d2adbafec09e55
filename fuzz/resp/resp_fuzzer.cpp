// libFuzzer target: the RESP reply reader, fed a stream in pieces of the sizes the first byte
// picks, reads the same replies as when fed all at once, and never crashes. A command made of
// the stream's lines, written as the connection writes it (after bytes already queued), reads
// back as an array of those strings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis/resp.hpp"

namespace {

using orv::platform::redis::AppendCommand;
using orv::platform::redis::Command;
using orv::platform::redis::Reply;
using orv::platform::redis::RespReader;

// The replies read from `stream`, fed `piece` bytes at a time; `failed` when the reader refused.
// With `kept`, one Reply is parsed over again and again, as a caller's kept reply is.
std::vector<Reply> ReadAll(std::string_view stream, std::size_t piece, bool& failed,
                           bool kept = false) {
  RespReader reader;
  std::vector<Reply> replies;
  std::string pending;
  std::size_t fed = 0;
  failed = false;
  Reply kept_reply;
  for (;;) {
    Reply fresh;
    Reply& reply = kept ? kept_reply : fresh;
    std::size_t used = 0;
    std::string error;
    auto status = reader.Parse(pending, used, reply, error);
    if (used > pending.size()) __builtin_trap();
    pending.erase(0, used);
    if (status == RespReader::Status::Error) {
      failed = true;
      return replies;
    }
    if (status == RespReader::Status::Done) {
      replies.push_back(reply);
      continue;
    }
    if (fed == stream.size()) return replies;
    auto n = std::min(piece, stream.size() - fed);
    pending.append(stream.substr(fed, n));
    fed += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 16;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool failed_whole = false, failed_pieces = false;
  auto whole = ReadAll(stream, stream.size() + 1, failed_whole);
  auto pieces = ReadAll(stream, piece, failed_pieces, /*kept=*/true);
  if (failed_whole != failed_pieces || whole != pieces) __builtin_trap();
  for (const auto& r : whole) (void)r.Describe();

  Command command;
  for (std::size_t at = 0; at <= stream.size();) {
    auto end = std::min(stream.find('\n', at), stream.size());
    command.emplace_back(stream.substr(at, end - at));
    at = end + 1;
  }
  std::string queued = "*1\r\n$4\r\nPING\r\n";
  AppendCommand(queued, command);
  bool failed = false;
  auto written = ReadAll(queued, queued.size() + 1, failed);
  if (failed || written.size() != 2 || written[1].type != Reply::Type::Array ||
      written[1].elements.size() != command.size()) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < command.size(); ++i) {
    const Reply& arg = written[1].elements[i];
    if (arg.type != Reply::Type::String || arg.str != command[i]) __builtin_trap();
  }
  return 0;
}
