// libFuzzer target: the request reader, fed a connection's bytes in pieces of the sizes the
// first byte picks, reads requests or refuses with an HTTP status, and never crashes or lets
// what it holds grow past its limits. Each request read goes through the readers handlers use
// on it: header names compared without case, query and form values (also read pair by pair,
// and into the analytics answers' table), cookies, multipart forms and the cleaned path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dashboard/analytics/api/request_form.hpp"
#include "platform/http/message/cookie.hpp"
#include "platform/http/message/files.hpp"
#include "platform/http/message/multipart.hpp"
#include "platform/http/message/request_reader.hpp"
#include "platform/http/message/url.hpp"

namespace {

using namespace orv::platform::http;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of a query split and decoded one by one, the plain way.
Pairs PairsOneByOne(std::string_view query) {
  Pairs pairs;
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = std::min(query.find('&', at), query.size());
    std::string_view pair = query.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (key && value) pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

// Equal but for the case of A to Z, compared a byte at a time.
bool PlainEqualsIgnoreCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The analytics answers' table holds what each look-up gives.
void CheckRequestForm(const Request& request) {
  const auto form = orv::dashboard::analytics::api::ReadRequestForm(request);
  const std::pair<const char*, const std::string*> singles[] = {{"res", &form.resolution},
                                                                {"sort", &form.sort},
                                                                {"by", &form.sort_by},
                                                                {"api_id", &form.api_id},
                                                                {"api_version", &form.api_version},
                                                                {"type", &form.type},
                                                                {"download", &form.download}};
  for (const auto& [name, value] : singles) {
    if (*value != request.FormValue(name)) __builtin_trap();
  }
  std::vector<std::string> tags;
  for (const auto* values : {&request.PostForm(), &request.QueryValues()}) {
    if (auto it = values->find("tags"); it != values->end()) {
      tags.insert(tags.end(), it->second.begin(), it->second.end());
    }
  }
  if (form.tags != tags) __builtin_trap();
  const std::string page = request.FormValue("p");
  const bool asked = !page.empty() || request.HasQuery("p");
  if (form.page.has_value() != asked || (asked && *form.page != page)) __builtin_trap();
}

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
  // Names (and, for bytes of every kind, values) told equal as a byte-by-byte comparison tells.
  std::vector<std::string_view> texts;
  for (const auto& field : request.headers.All()) {
    if (texts.size() >= 16) break;
    texts.push_back(field.name);
    texts.push_back(field.value);
  }
  for (auto a : texts) {
    for (auto b : texts) {
      if (EqualsIgnoreCase(a, b) != PlainEqualsIgnoreCase(a, b)) __builtin_trap();
    }
  }
  SplitTarget(request.target, request.path, request.raw_query);
  // A request read on a connection that served others holds only its own values.
  if (request.QueryValues() != ParseQuery(request.raw_query)) __builtin_trap();
  (void)request.FormValue("a");
  Pairs walked;
  ForEachQueryPair(request.raw_query, [&](std::string_view key, std::string_view value) {
    walked.emplace_back(key, value);
  });
  if (walked != PairsOneByOne(request.raw_query)) __builtin_trap();
  CheckRequestForm(request);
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
