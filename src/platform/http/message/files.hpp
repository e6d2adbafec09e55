#pragma once
// Serving files: content types by extension, HTTP dates, and an answer for one file with the
// usual conditional (If-Modified-Since) and single-range handling.
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::platform::http {

// One file found in a file tree.
struct File {
  std::string name;  // the name it was found under
  // The whole file; never null. Shared, so that a tree holding its files in memory hands
  // them out without a copy.
  std::shared_ptr<const std::string> content;
  std::time_t mod_time = 0;
};

// A tree of files that static serving reads: a directory on disk, embedded files, ...
class FileSource {
 public:
  virtual ~FileSource() = default;
  // The regular file at `path` (a cleaned request path beginning with "/"); nullopt when
  // there is none or the path names a directory.
  virtual std::optional<File> Open(std::string_view path) const = 0;
};

// Files below a directory on disk; paths cannot leave it.
std::shared_ptr<FileSource> DiskFiles(std::string root);

// Content type for a file name's extension (".css" -> "text/css; charset=utf-8"), empty when
// unknown. Registered types win over built-in ones.
std::string MimeTypeByExtension(std::string_view file_name);
// Adds or replaces the type of an extension (".woff" -> "font/woff"). Call during start-up.
void RegisterMimeType(std::string_view extension, std::string_view type);
// "text/html; charset=utf-8", "text/plain; charset=utf-8" or "application/octet-stream",
// guessed from the first bytes of a body.
std::string_view DetectContentType(std::string_view body);

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::string FormatHttpDate(std::time_t t);
// FormatHttpDate of the current second, formatted once a second per thread.
const std::string& HttpDateNow();
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// Writes the answer for `file` to a GET or HEAD request: 304 when not modified since the
// request's If-Modified-Since, 206 for one satisfiable byte range, 416 for an unsatisfiable
// one, else 200 with the whole file. Sets Content-Type (by extension, else detected),
// Last-Modified and Accept-Ranges.
void ServeFile(const Request& request, Response& response, const File& file);

}  // namespace orv::platform::http
