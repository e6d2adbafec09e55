// libFuzzer target: the request reader, fed a connection's bytes in pieces of the sizes the
// first byte picks, reads requests or refuses with an HTTP status, and never crashes or lets
// what it holds grow past its limits. Each request read goes through the readers handlers use
// on it: query and form values, cookies, multipart forms and the cleaned path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/cookie.hpp"
#include "platform/http/files.hpp"
#include "platform/http/multipart.hpp"
#include "platform/http/request_reader.hpp"
#include "platform/http/url.hpp"

namespace {

using namespace orv::platform::http;

// What the server does with a request it has read before a handler sees it, then what handlers
// read of it.
void ReadParts(Request& request) {
  // Field values hold no control byte but the tab.
  for (const auto& field : request.headers.All()) {
    for (char c : field.value) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && byte != '\t') || byte == 0x7f) __builtin_trap();
    }
  }
  SplitTarget(request.target, request.path, request.raw_query);
  // A request read on a connection that served others holds only its own values.
  if (request.QueryValues() != ParseQuery(request.raw_query)) __builtin_trap();
  (void)request.FormValue("a");
  auto first = FirstCookie(request, "session");
  auto all = request.CookieValues("session");
  if (first.has_value() != !all.empty() || (first && *first != all.front())) __builtin_trap();
  (void)request.IsWebSocketUpgrade();
  if (auto form = ParseMultipartForm(request)) {
    for (const auto& [field, files] : form->files) {
      for (const auto& f : files) {
        if (f.field != field) __builtin_trap();
      }
    }
  }
  (void)OneMultipartFile(request);
  // A file's answer: a part of it when a range is asked for, within the file.
  static const File kFile{.name = "/a.txt",
                          .content = std::make_shared<const std::string>("0123456789abcdef"),
                          .mod_time = 1600000000};
  Response response;
  ServeFile(request, response, kFile);
  if (response.Status() == 206) {
    auto body = response.Body();
    if (body.empty() || kFile.content->find(body) == std::string::npos) __builtin_trap();
  } else if (response.Status() == 200 && response.Body() != *kFile.content) {
    __builtin_trap();
  }
  // The router's path: cleaning it again changes nothing, and a rooted one is clean (relative
  // ones keep the ".." they cannot resolve).
  const std::string path = request.path.empty() ? "/" : request.path;
  const std::string clean = CleanPath(path);
  if (CleanPath(clean) != clean) __builtin_trap();
  if (path.front() == '/' && (!IsCleanPath(clean) || IsCleanPath(path) != (clean == path))) {
    __builtin_trap();
  }
}

}  // namespace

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
          ReadParts(request);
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
