/*
 * Answers a request for one file whose bytes are in memory, and supplies the content types and
 * HTTP dates this takes. ServeFile picks the type from the name's extension, else from the bytes,
 * then settles the modification check before it looks at a Range header, and hands the response a
 * share of the content instead of a copy. The extension table is shared between threads behind a
 * reader-writer lock; the date texts are cached per thread and need none.
 */
#include "platform/http/message/files.hpp"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "lib/record/time.hpp"
#include "platform/http/message/url.hpp"

namespace orv::platform::http {
namespace {

std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Keys are lower case and keep their dot, because lookups pass the extension through Lower with
// the dot on. Hold `mu` for `types`: shared to look up, exclusive to change.
struct MimeTable {
  std::shared_mutex mu;
  std::map<std::string, std::string, std::less<>> types{
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
};

MimeTable& Mimes() {
  static MimeTable table;
  return table;
}

bool LooksLikeHtml(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
  if (i == body.size() || body[i] != '<') return false;  // every tag below begins so
  // Sixteen bytes hold the longest tag, "<!doctype html" with 14, and the byte after it that must
  // end the tag.
  std::string_view head = body.substr(i, 16);
  auto starts_with_tag = [head](std::string_view tag) {
    if (head.size() < tag.size()) return false;
    for (size_t k = 0; k < tag.size(); ++k) {
      if (std::tolower(static_cast<unsigned char>(head[k])) != tag[k]) return false;
    }
    return true;
  };
  for (std::string_view tag :
       {"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
        "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"}) {
    // A tag counts only when a space, a '>' or the end of the bytes follows: "<body>" fails as
    // "<b" because 'o' comes next, then matches as "<body". A comment opener needs no such end.
    if (starts_with_tag(tag) && (head.size() == tag.size() || head[tag.size()] == ' ' ||
                                 head[tag.size()] == '>' || tag == "<!--")) {
      return true;
    }
  }
  return false;
}

// One "bytes=a-b" range against a file of `size` bytes; nullopt when unsatisfiable.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};
enum class RangeResult { kNone, kOne, kUnsatisfiable };

// With kNone the header is ignored and the whole file goes out: another unit, several ranges, or a
// spec such as "bytes=9-5". `out` holds a usable range only when the result is kOne.
RangeResult ParseRange(std::string_view header, std::uint64_t size, Range& out) {
  if (!header.starts_with("bytes=")) return RangeResult::kNone;
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return RangeResult::kNone;  // whole file
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeResult::kNone;
  std::string_view a = spec.substr(0, dash);
  std::string_view b = spec.substr(dash + 1);
  auto number = [](std::string_view s, std::uint64_t& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
  };
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (a.empty()) {  // suffix: the last b bytes
    if (!number(b, last) || last == 0) return RangeResult::kUnsatisfiable;
    // A suffix longer than the file means all of it: with 100 bytes, "-30" gives start 70 and
    // length 30, "-500" gives start 0 and length 100.
    if (last > size) last = size;
    out = {size - last, last};
    return size == 0 ? RangeResult::kUnsatisfiable : RangeResult::kOne;
  }
  if (!number(a, first)) return RangeResult::kNone;
  // Also turns away an empty file, so `size - 1` below cannot wrap.
  if (first >= size) return RangeResult::kUnsatisfiable;
  if (b.empty()) {
    last = size - 1;
  } else {
    if (!number(b, last) || last < first) return RangeResult::kNone;
    // Both ends are inclusive: in a 100-byte file "90-200" is cut to 90-99, start 90 and length
    // 10.
    if (last >= size) last = size - 1;
  }
  out = {first, last - first + 1};
  return RangeResult::kOne;
}

}  // namespace

std::string MimeTypeByExtension(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  size_t dot = file_name.rfind('.');
  // A dot in a directory name is no extension: "/v1.2/readme" yields nothing.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext = Lower(file_name.substr(dot));
  auto& table = Mimes();
  std::shared_lock lock(table.mu);
  auto it = table.types.find(ext);
  return it == table.types.end() ? std::string{} : it->second;
}

void RegisterMimeType(std::string_view extension, std::string_view type) {
  auto& table = Mimes();
  std::unique_lock lock(table.mu);
  table.types[Lower(extension)] = std::string(type);
}

// Text is the fallback, also for an empty body and for bytes from 0x80 up. One control byte other
// than tab, line feed, carriage return, form feed or escape within the first 512 bytes makes the
// body binary.
std::string_view DetectContentType(std::string_view body) {
  body = body.substr(0, 512);
  if (LooksLikeHtml(body)) return "text/html; charset=utf-8";
  for (unsigned char c : body) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

std::string FormatHttpDate(std::time_t t) { return record::Time::FromUnix(t).Rfc1123("GMT"); }

// The reference is to this thread's own text, which a call in a later second rewrites: copy it to
// keep it or to pass it to another thread.
const std::string& HttpDateNow() {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != second) {
    text = FormatHttpDate(now);
    second = now;
  }
  return text;
}

namespace {
// Files served one after another mostly share their modification time (embedded files all
// have one), so the last text made is kept per thread.
const std::string& LastModifiedText(std::time_t t) {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  if (t != last) {
    text = FormatHttpDate(t);
    last = t;
  }
  return text;
}
}  // namespace

// Takes just this one date form, to its last character; anything else gives nullopt, which
// ServeFile treats as no condition.
std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  std::tm tm{};
  std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the server's time zone.
  return timegm(&tm);
}

void ServeFile(const Request& request, Response& response, const File& file) {
  auto& h = response.Header();
  const std::string& content = *file.content;
  std::string type = MimeTypeByExtension(file.name);
  if (type.empty()) type = std::string(DetectContentType(content));
  // With a time of zero or less no Last-Modified is sent and If-Modified-Since is not looked at.
  if (file.mod_time > 0) {
    h.Set("Last-Modified", LastModifiedText(file.mod_time));
    std::string_view since = request.headers.Get("If-Modified-Since");
    if (!since.empty()) {
      auto t = ParseHttpDate(since);
      // An equal time counts as unmodified, since clients send back the Last-Modified they were
      // given.
      if (t && file.mod_time <= *t) {
        h.Del("Content-Type");
        h.Del("Content-Length");
        response.WriteHeader(304);
        return;
      }
    }
  }
  h.Set("Content-Type", type);
  h.Set("Accept-Ranges", "bytes");
  std::string_view range_header = request.headers.Get("Range");
  Range range;
  switch (range_header.empty() ? RangeResult::kNone
                               : ParseRange(range_header, content.size(), range)) {
    case RangeResult::kUnsatisfiable:
      h.Set("Content-Range", "bytes */" + std::to_string(content.size()));
      // The body is now the message below, not the file, so the file's type is replaced.
      h.Set("Content-Type", "text/plain; charset=utf-8");
      response.WriteHeader(416);
      response.Write("invalid range: failed to overlap\n");
      return;
    case RangeResult::kOne:
      h.Set("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                 std::to_string(range.start + range.length - 1) + "/" +
                                 std::to_string(content.size()));
      response.WriteHeader(206);
      response.WriteShared(file.content, range.start, range.length);
      return;
    case RangeResult::kNone:
      break;
  }
  response.WriteHeader(200);
  response.WriteShared(file.content);
}

}  // namespace orv::platform::http
