// libFuzzer target: the request reader, fed a connection's bytes in pieces of the sizes the
// first byte picks, reads requests or refuses with an HTTP status, and never crashes or lets
// what it holds grow past its limits.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/http/request_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orv::platform::http::Request;
  using orv::platform::http::detail::RequestReader;
  constexpr std::uint32_t kHeaderLimit = 8 * 1024;
  constexpr std::uint64_t kBodyLimit = 64 * 1024;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] * 37u % 4096;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  RequestReader reader(kHeaderLimit, kBodyLimit);
  Request request;
  reader.Start(request);
  auto goal = RequestReader::Goal::kHeader;
  std::size_t fed = 0;
  for (;;) {
    switch (reader.Parse(goal)) {
      case RequestReader::Step::kRefused: {
        int status = reader.refusal();
        if (status != 400 && status != 413 && status != 431 && status != 505) __builtin_trap();
        return 0;
      }
      case RequestReader::Step::kReached:
        if (goal == RequestReader::Goal::kHeader) {
          goal = RequestReader::Goal::kMessage;
        } else {
          if (request.body.size() > kBodyLimit) __builtin_trap();
          reader.Start(request);
          goal = RequestReader::Goal::kHeader;
        }
        continue;
      case RequestReader::Step::kNeedMore: {
        if (fed == stream.size()) return 0;
        if (reader.Buffered() > kHeaderLimit + RequestReader::kReadSize) __builtin_trap();
        auto space = reader.ReadSpace();
        auto n = std::min({piece, stream.size() - fed, space.size()});
        std::memcpy(space.data(), stream.data() + fed, n);
        reader.Commit(n);
        fed += n;
        continue;
      }
    }
  }
}
